// Telling the service manager how a long-running command stands (systemd's
// notification protocol): a datagram to the socket $NOTIFY_SOCKET names, a
// path or, with a leading '@', an abstract name. Without the variable, as
// on a terminal, nothing is sent.
#pragma once

namespace otptool {

// "READY=1" once the command does its work (a watch: its folder watched and
// scanned), "STOPPING=1" as it ends. False when the message could not be
// sent (or there is no one to send it to).
bool tell_service_manager(const char* state);

}  // namespace otptool
