#pragma once
// How `flashsim reset` reaches the board behind a port: each board listens on a Unix socket
// named after its port, in a control folder private to the user (FLASHSIM_CONTROL_DIR, else
// /tmp/flashsim-<uid>). A client sends one request line and reads one answer line; only
// processes of the same user (or root) are served.
#include <functional>
#include <optional>
#include <string>

namespace flash::testing {

// The control folder: `given`, else $FLASHSIM_CONTROL_DIR, else /tmp/flashsim-<uid>.
std::string ControlDir(const std::optional<std::string>& given);
// Makes the folder (mode 0700) or checks one that exists: a real folder of this user that no
// one else can write to. Throws std::runtime_error saying what is wrong.
void PrepareControlDir(const std::string& dir);
// The socket of the board on `port` ("/dev/pts/3" gives <dir>/dev_pts_3.sock).
std::string ControlSocketPath(const std::string& dir, const std::string& port);

// A listening socket at `path`, replacing a stale one. Throws std::runtime_error.
int ListenControl(const std::string& path);
// Serves one waiting client of `listen_fd`: reads its request line (without the line end) and
// sends back what `answer` gives. A client of another user gets "error: not allowed".
void ServeControl(int listen_fd, const std::function<std::string(const std::string&)>& answer);
// Sends `request` to the socket at `path` and gives the answer line. Throws std::runtime_error
// when no board listens there or it does not answer within `timeout_seconds`.
std::string SendControl(const std::string& path, const std::string& request, double timeout_seconds);

}  // namespace flash::testing
