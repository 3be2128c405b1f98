// An optional value kept on the heap: the record that holds it moves in a
// pointer's time however large the value is (the converted record is
// 76 KB, which a std::optional copies whole, there or not, each time an
// entry's record is moved). Copies are deep.
#pragma once

#include <memory>
#include <optional>

namespace otptool {

template <typename T>
class boxed_optional {
 public:
  boxed_optional() = default;
  boxed_optional(const boxed_optional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  boxed_optional(boxed_optional&&) noexcept = default;
  boxed_optional& operator=(const boxed_optional& o) {
    p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  boxed_optional& operator=(boxed_optional&&) noexcept = default;
  boxed_optional& operator=(const T& v) {
    p_ = std::make_unique<T>(v);
    return *this;
  }
  boxed_optional& operator=(const std::optional<T>& v) {
    p_ = v ? std::make_unique<T>(*v) : nullptr;
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *p_; }
  T& operator*() { return *p_; }
  const T* operator->() const { return p_.get(); }
  T* operator->() { return p_.get(); }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace otptool
