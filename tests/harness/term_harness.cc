// SPDX-License-Identifier: BSD-2-Clause
#include "term_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "terminfo.h"

extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

const char* capability_of(Key key) {
  switch (key) {
    case Key::Up: return "kcuu1";
    case Key::Down: return "kcud1";
    case Key::Left: return "kcub1";
    case Key::Right: return "kcuf1";
    case Key::Home: return "khome";
    case Key::End: return "kend";
    case Key::Backspace: return "kbs";
    case Key::DeleteChar: return "kdch1";
    case Key::Insert: return "kich1";
    case Key::PageUp: return "kpp";
    case Key::PageDown: return "knp";
    case Key::F1: return "kf1";
    case Key::F2: return "kf2";
    case Key::F3: return "kf3";
    case Key::F4: return "kf4";
    case Key::F5: return "kf5";
    case Key::F6: return "kf6";
    case Key::F7: return "kf7";
    case Key::F8: return "kf8";
    case Key::F9: return "kf9";
    case Key::F10: return "kf10";
    case Key::F11: return "kf11";
    case Key::F12: return "kf12";
    default: return nullptr;
  }
}

std::string fixed_bytes_of(Key key) {
  switch (key) {
    case Key::Tab: return "\t";
    case Key::Return: return "\r";
    case Key::CtrlL: return "\x0c";
    case Key::Del: return "\x7f";
    case Key::Escape: return "\x1b";
    default: return "";
  }
}

std::string read_proc(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Bytes the process has read with read() and friends, all descriptors together.
std::optional<uint64_t> bytes_read_by(pid_t pid) {
  std::string io = read_proc(pid, "io");
  auto at = io.find("rchar: ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(io.c_str() + at + 7, nullptr, 10);
}

// In a read() or readv() of the terminal `tty` (a device number). The kernel
// names such a wait only by a generic function (wait_woken), so the system
// call and the descriptor it reads tell it apart from a blocked write.
bool reading_terminal(pid_t pid, dev_t tty) {
  std::istringstream call(read_proc(pid, "syscall"));
  long number = -1;
  std::string descriptor;
  if (!(call >> number >> descriptor) || (number != SYS_read && number != SYS_readv)) return false;
  const long fd = std::strtol(descriptor.c_str(), nullptr, 16);
  struct stat target {};
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return ::stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == tty;
}

// Asleep waiting for input or for time to pass, not running and not blocked
// in a write: the process's scheduler state is S and the kernel function it
// sleeps in is a poll, select or sleep (when the kernel names it at all), or
// it waits in a plain read of its terminal.
bool sleeping_idle(pid_t pid, dev_t tty) {
  std::string stat = read_proc(pid, "stat");
  auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') return false;
  std::string wchan = read_proc(pid, "wchan");
  if (wchan.empty() || wchan == "0") return true;
  for (const char* idle : {"poll", "select", "nanosleep"})
    if (wchan.find(idle) != std::string::npos) return true;
  return reading_terminal(pid, tty);
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

int palette_index(const VTermColor& colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return kDefaultColor;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
  return kDirectColor;
}

bool name_is(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const TermOptions& options) {
  std::vector<std::string> removed = options.unset;
  removed.insert(removed.end(), {"TERM", "LINES", "COLUMNS"});
  for (const auto& entry : options.env) removed.push_back(entry.substr(0, entry.find('=')));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool drop = std::any_of(removed.begin(), removed.end(), [&](const std::string& n) { return name_is(entry, n); });
    if (!drop) env.push_back(entry);
  }
  env.push_back("TERM=" + options.term);
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::optional<std::string> key_bytes(const std::string& term, Key key) {
  if (const char* capname = capability_of(key)) return terminfo_string(term, capname);
  return fixed_bytes_of(key);
}

struct Terminal::Impl {
  TermOptions options;
  pid_t pid = -1;
  int master = -1;
  int slave = -1;  // kept open to see the program's unread input, closed once it has exited
  dev_t tty = 0;   // the slave's device number
  bool reaped = false;
  int status = -1;
  bool first_screen_seen = false;
  uint64_t read_target = 0;  // the program's rchar once it has read everything sent to it

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  bool cursor_visible = true;
  bool altscreen = false;
  std::string replies;         // what the emulator answers (status reports), sent to the program
  bool capturing_keys = false;  // key output of the emulator asked for by application_cursor_keys()
  std::string captured;

  static int on_termprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) self->altscreen = value->boolean;
    return 1;
  }

  static void on_output(const char* bytes, size_t len, void* user) {
    auto* self = static_cast<Impl*>(user);
    (self->capturing_keys ? self->captured : self->replies).append(bytes, len);
  }

  void start_emulator() {
    vt = vterm_new(options.rows, options.cols);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, &Impl::on_output, this);
    screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    static const VTermScreenCallbacks callbacks = {
        .damage = nullptr, .moverect = nullptr, .movecursor = nullptr, .settermprop = &Impl::on_termprop,
        .bell = nullptr, .resize = nullptr, .sb_pushline = nullptr, .sb_popline = nullptr};
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
    state = vterm_obtain_state(vt);
  }

  void start_program(std::vector<std::string> argv) {
    if (argv.empty()) throw std::invalid_argument("no program to run");
    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    struct stat slave_stat {};
    if (fstat(slave, &slave_stat) == 0) tty = slave_stat.st_rdev;

    std::vector<std::string> env = child_environment(options);
    std::vector<char*> c_argv = c_strings(argv);
    std::vector<char*> c_env = c_strings(env);

    pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      // The child: the slave becomes its controlling terminal and standard
      // streams (what forkpty does), then the program replaces it.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (options.controlling) {
        if (login_tty(slave) != 0) _exit(127);
      } else {
        setsid();
        for (int fd = 0; fd <= 2; ++fd)
          if (dup2(slave, fd) < 0) _exit(127);
        if (slave > 2) ::close(slave);
      }
      if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
      execvpe(c_argv[0], c_argv.data(), c_env.data());
      const char* why = std::strerror(errno);
      (void)!write(2, why, std::strlen(why));
      _exit(127);
    }
  }

  // Reads all the pty holds now into the emulator. A non-blocking read of a
  // pty master first pushes what the kernel still buffers on the way, so an
  // empty read means everything written so far has been seen.
  size_t pump() {
    size_t total = 0;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        vterm_input_write(vt, buffer, static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN: nothing more; EIO or 0: nobody has the slave open
    }
    if (!replies.empty()) {
      std::string answer;
      answer.swap(replies);
      write_input(answer);
    }
    return total;
  }

  void write_input(std::string_view bytes) {
    if (!reaped) {
      if (auto done = bytes_read_by(pid)) read_target = std::max(read_target, *done);
      read_target += bytes.size();
    }
    while (!bytes.empty()) {
      ssize_t n = ::write(master, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
      } else if (n < 0 && errno == EAGAIN) {
        // The program's input is full: let it run and drain its output.
        pollfd out{master, POLLOUT, 0};
        poll(&out, 1, 10);
        pump_screen_only();
      } else if (n < 0 && errno != EINTR) {
        throw std::runtime_error(std::string("write to pty: ") + std::strerror(errno));
      }
    }
  }

  // pump() without sending replies, for use inside write_input.
  void pump_screen_only() {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) vterm_input_write(vt, buffer, static_cast<size_t>(n));
  }

  bool input_all_read() {
    if (auto done = bytes_read_by(pid); done && *done < read_target) return false;
    int unread = 0;
    return ioctl(slave, FIONREAD, &unread) == 0 && unread == 0;
  }

  bool reap() {
    if (reaped) return true;
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) != pid) return false;
    reaped = true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    // With the slave closed on both sides, the master reads what is left
    // and then fails with EIO.
    ::close(slave);
    slave = -1;
    auto deadline = Clock::now() + Millis(2000);
    pollfd in{master, POLLIN, 0};
    while (Clock::now() < deadline) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        vterm_input_write(vt, buffer, static_cast<size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        poll(&in, 1, 5);  // someone else (a child of the program) still has the slave
      } else {
        break;
      }
    }
    replies.clear();
    return true;
  }

  void wait_for_output(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    pollfd in{master, POLLIN, 0};
    poll(&in, 1, static_cast<int>(std::clamp<long long>(left, 0, 1)));
  }

  bool settle(Millis timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      pump();
      if (reap()) return first_screen_seen = true;
      if (input_all_read() && sleeping_idle(pid, tty) && pump() == 0) return first_screen_seen = true;
      if (Clock::now() >= deadline) return false;
      wait_for_output(deadline);
    }
  }

  bool wait_until(const std::function<bool()>& done, Millis timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      pump();
      if (done()) return true;
      if (reap()) return done();
      if (Clock::now() >= deadline) return false;
      wait_for_output(deadline);
    }
  }

  void send(std::string_view bytes) {
    if (!first_screen_seen) settle(Millis(5000));
    if (reaped) throw std::runtime_error("the program has exited; nothing reads the keys");
    write_input(bytes);
  }

  VTermScreenCell raw_cell(int row, int col) const {
    VTermScreenCell c{};
    if (row < 0 || col < 0 || row >= options.rows || col >= options.cols)
      throw std::out_of_range("cell " + std::to_string(row) + "," + std::to_string(col) + " is off the screen");
    vterm_screen_get_cell(screen, VTermPos{row, col}, &c);
    return c;
  }
};

Terminal::Terminal(std::vector<std::string> argv, TermOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  terminfo_string(impl_->options.term, "kcuu1");  // throws for an unknown terminal type
  impl_->start_emulator();
  impl_->start_program(std::move(argv));
}

Terminal::~Terminal() {
  Impl& t = *impl_;
  if (t.pid > 0 && !t.reaped) {
    kill(-t.pid, SIGKILL);  // the program leads its own session and process group
    kill(t.pid, SIGKILL);
    int raw = 0;
    while (waitpid(t.pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  if (t.slave >= 0) ::close(t.slave);
  if (t.master >= 0) ::close(t.master);
  if (t.vt) vterm_free(t.vt);
}

pid_t Terminal::pid() const { return impl_->pid; }
int Terminal::rows() const { return impl_->options.rows; }
int Terminal::cols() const { return impl_->options.cols; }
const std::string& Terminal::term() const { return impl_->options.term; }

bool Terminal::settle(Millis timeout) { return impl_->settle(timeout); }

bool Terminal::wait_until(const std::function<bool()>& done, Millis timeout) {
  return impl_->wait_until(done, timeout);
}

bool Terminal::wait_for_text(std::string_view text, Millis timeout) {
  return impl_->wait_until([&] { return find_text(text).has_value(); }, timeout);
}

int Terminal::wait_exit(Millis timeout) {
  return impl_->wait_until([this] { return impl_->reaped; }, timeout) ? impl_->status : -1;
}

bool Terminal::exited() { return impl_->reap(); }

void Terminal::send_key(Key key) {
  auto bytes = key_bytes(impl_->options.term, key);
  if (!bytes || bytes->empty())
    throw std::invalid_argument("terminal type " + impl_->options.term + " has no such key");
  impl_->send(*bytes);
}

void Terminal::send_text(std::string_view text) { impl_->send(text); }

bool Terminal::has_key(Key key) const {
  auto bytes = key_bytes(impl_->options.term, key);
  return bytes && !bytes->empty();
}

Cell Terminal::cell(int row, int col) const {
  VTermScreenCell c = impl_->raw_cell(row, col);
  Cell out;
  if (c.chars[0] == 0) {
    out.text.assign(1, ' ');  // not = " ": GCC 12 warns falsely (-Wrestrict) on that at -O3
  } else if (c.chars[0] != static_cast<uint32_t>(-1)) {  // -1: right half of a wide character
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) append_utf8(out.text, c.chars[i]);
  }
  out.fg = palette_index(c.fg, true);
  out.bg = palette_index(c.bg, false);
  out.bold = c.attrs.bold;
  out.reverse = c.attrs.reverse;
  return out;
}

std::string Terminal::row_text(int row) const {
  std::string text;
  for (int col = 0; col < impl_->options.cols; ++col) text += cell(row, col).text;
  return text;
}

std::string Terminal::screen_text() const {
  std::string text;
  for (int row = 0; row < impl_->options.rows; ++row) text += row_text(row) + "\n";
  return text;
}

std::optional<Pos> Terminal::find_text(std::string_view text) const {
  for (int row = 0; row < impl_->options.rows; ++row) {
    auto col = row_text(row).find(text);
    if (col != std::string::npos) return Pos{row, static_cast<int>(col)};
  }
  return std::nullopt;
}

Pos Terminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(impl_->state, &pos);
  return Pos{pos.row, pos.col};
}

bool Terminal::cursor_visible() const { return impl_->cursor_visible; }
bool Terminal::alternate_screen() const { return impl_->altscreen; }

LineModes Terminal::line_modes() const {
  // The master answers with the settings of its slave, which outlive the
  // program's end.
  termios modes{};
  if (tcgetattr(impl_->master, &modes) != 0) throw std::runtime_error(std::string("tcgetattr: ") + std::strerror(errno));
  return {.echo = (modes.c_lflag & ECHO) != 0, .canonical = (modes.c_lflag & ICANON) != 0};
}

bool Terminal::application_cursor_keys() const {
  // Ask the emulator what it would send for the up arrow in its current mode.
  impl_->capturing_keys = true;
  impl_->captured.clear();
  vterm_keyboard_key(impl_->vt, VTERM_KEY_UP, VTERM_MOD_NONE);
  impl_->capturing_keys = false;
  return impl_->captured == "\x1bOA";
}

void Terminal::hang_up() {
  impl_->pump();
  if (impl_->master >= 0) ::close(impl_->master);
  impl_->master = -1;
}

void Terminal::resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(impl_->master, TIOCSWINSZ, &size) != 0)
    throw std::runtime_error(std::string("TIOCSWINSZ: ") + std::strerror(errno));
  impl_->options.rows = rows;
  impl_->options.cols = cols;
  vterm_set_size(impl_->vt, rows, cols);
}

}  // namespace harness
