// What a plug-in's file tells before any of it runs: the machine it is for,
// and whether one load reset before each image can serve every image (the
// proof at open decides the rest, host/plugin_session.h).
#pragma once

#include <string>

#include "host/elf_file.h"

namespace otptool {

// Why `facts` rules one load out ("it needs libfoo.so, whose state a reset
// of the plug-in's own data does not cover", "it imports malloc"), or "".
std::string one_load_ruled_out(const elf_file& facts);

// A plug-in this process loads itself.
bool own_machine(const elf_file& f);
// A plug-in for the camera host's machine, 32-bit ARM.
bool target_machine(const elf_file& f);
// This process runs on the camera host's machine (it is the ARM host).
bool this_process_is_the_target();
// "a 64-bit ARM shared object", "a big-endian 32-bit ARM shared object".
std::string object_kind(const elf_file& f);

}  // namespace otptool
