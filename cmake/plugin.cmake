# The plug-in: libmmcamera_lumdo_s5k3m3_ondrel_eeprom.so.
#
# It runs inside the camera host with nothing but the libc, liblog, libcutils
# and the host's utility library: no C++ runtime, no exceptions, no RTTI, no
# initialisers, four unversioned exports, bound at load.

# Keep in step with Android.bp (a test compares the two lists).
set(LUMDO_PLUGIN_SOURCES
    plugin/calibration_state.cpp
    plugin/descriptor.cpp
    plugin/entries.cpp
    plugin/format_driver.cpp
    otp/checksum.cpp
    otp/module_info.cpp
    otp/wbdata.cpp
    otp/lensshading.cpp
    otp/afdata.cpp
    otp/pdafgain.cpp)

list(TRANSFORM LUMDO_PLUGIN_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE LUMDO_PLUGIN_SOURCES_ABS)

set(LUMDO_PLUGIN_COMPILE_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffp-contract=off
    -fvisibility=hidden -fvisibility-inlines-hidden ${LUMDO_WARNING_FLAGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT LUMDO_SANITIZE)
  # No frame above 1 KiB and no variable-length frame (sanitizer redzones
  # inflate frames, so the sanitizer leg does not count).
  list(APPEND LUMDO_PLUGIN_COMPILE_FLAGS -Wstack-usage=1024)
endif()

# The plug-in's code once, compiled with the plug-in's flags; the shared
# object, and the tests and fuzzers that call its internals, are built from it.
add_library(lumdo_plugin_objects OBJECT ${LUMDO_PLUGIN_SOURCES})
target_include_directories(lumdo_plugin_objects
    PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform/include)
target_compile_options(lumdo_plugin_objects PRIVATE ${LUMDO_PLUGIN_COMPILE_FLAGS})

add_library(mmcamera_lumdo_s5k3m3_ondrel_eeprom SHARED $<TARGET_OBJECTS:lumdo_plugin_objects>)
target_include_directories(mmcamera_lumdo_s5k3m3_ondrel_eeprom PUBLIC ${PROJECT_SOURCE_DIR}/include)
# On Android `log` is the NDK's liblog; elsewhere it is our stand-in.
target_link_libraries(mmcamera_lumdo_s5k3m3_ondrel_eeprom PRIVATE mmcamera_eeprom_util cutils log)
set_target_properties(mmcamera_lumdo_s5k3m3_ondrel_eeprom PROPERTIES
    SKIP_BUILD_RPATH ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/exports.map)
target_link_options(mmcamera_lumdo_s5k3m3_ondrel_eeprom PRIVATE
    -Wl,-z,now -Wl,-z,relro -Wl,-z,noexecstack
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/exports.map)
if(NOT LUMDO_SANITIZE)
  if(ANDROID)
    target_link_options(mmcamera_lumdo_s5k3m3_ondrel_eeprom PRIVATE -nostdlib++ -Wl,-z,defs)
  else()
    # Only the libc, plus libgcc's static helpers (integer division on ARM).
    target_link_options(mmcamera_lumdo_s5k3m3_ondrel_eeprom PRIVATE -nodefaultlibs -Wl,-z,defs)
    target_link_libraries(mmcamera_lumdo_s5k3m3_ondrel_eeprom PRIVATE c gcc)
  endif()
endif()

# The plug-in's code as a static library, for tests and fuzzers that reach
# its internals and its state directly.
add_library(lumdo_plugin_static STATIC $<TARGET_OBJECTS:lumdo_plugin_objects>)
target_include_directories(lumdo_plugin_static
    PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/platform/include)
target_link_libraries(lumdo_plugin_static PUBLIC mmcamera_eeprom_util cutils log)
