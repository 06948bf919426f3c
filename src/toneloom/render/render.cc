// SPDX-License-Identifier: BSD-2-Clause
// toneloom --render: the real mixer, fed fragment by fragment with the
// layout the device routine would work out, writing into a sound file
// instead of a device. A regular file is written beside its place and
// renamed into it once whole; anything else (a pipe, /dev/null, standard
// output) is written in place, as a WAV stream or raw samples.
#include "render.h"

#include <fcntl.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "channels.h"
#include "device.h"
#include "dsp.h"
#include "errors.h"
#include "mixer.h"
#include "output.h"
#include "sound.h"
#include "sound_presets.h"
#include "wavegen.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;
void note_stop(int signal) { stop_signal = signal; }

// What the device routine would work out for these settings: the asked
// rate, the asked sample size (16 bits when left to the device), mono or,
// for a channel mode, stereo, and the fragment the OSS device is asked for.
struct Layout {
  unsigned rate;
  int format;
  int channels;
  int fragment_bytes;
  int fragment_frames;
  int fragments;
};

Layout layout_for(const Settings& s) {
  Layout l{};
  l.rate = s.samplerate;
  l.format = s.afmt != 0 ? s.afmt : 16;
  l.channels = s.channel_mode != kMono ? 2 : 1;
  const int selector =
      fragment_selector(s.Nfragbufs, s.Bufspersec, static_cast<int>(s.samplerate), l.format, l.channels - 1);
  l.fragment_bytes = 1 << (selector & 0xffff);
  l.fragment_frames = (l.format == 16 ? l.fragment_bytes / 2 : l.fragment_bytes) / l.channels;
  l.fragments = s.Nfragbufs;
  return l;
}

// The base table's index for a waveform name: the first whose name starts
// with it, any case; the first of all when none does (as the form does).
int wave_index(const char* name) {
  const size_t length = std::strlen(name);
  const char* const* names = getWavNames();
  for (int i = 0; names[i]; ++i)
    if (strncasecmp(name, names[i], length) == 0) return i;
  return 0;
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// libsndfile's major format for a file name's extension, or 0.
int major_format_for(const std::string& extension) {
  if (extension.empty()) return 0;
  if (strcasecmp(extension.c_str(), "aif") == 0) return SF_FORMAT_AIFF;
  if (strcasecmp(extension.c_str(), "ogg") == 0) return SF_FORMAT_OGG;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
    if (info.extension && strcasecmp(extension.c_str(), info.extension) == 0) return info.format;
  }
  return 0;
}

// The full format for a major one and a sample size: the samples as they
// are, or, for a format that has no such samples, its own coding.
int full_format(int major, int bits, int channels, int rate) {
  const int exact[] = {bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8, bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_S8,
                       SF_FORMAT_VORBIS};
  for (const int sub : exact) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = major | sub;
    if (sf_format_check(&info)) return info.format;
  }
  return 0;
}

// The file a path names, through its symbolic links, even one that names
// no file yet.
std::string followed(const std::string& path) {
  std::filesystem::path at = path;
  std::error_code failed;
  for (int links = 0; links < 40 && std::filesystem::is_symlink(at, failed); ++links) {
    const std::filesystem::path target = std::filesystem::read_symlink(at, failed);
    if (failed) break;
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return at.string();
}

// Where the samples go: a sound file through libsndfile, or a descriptor
// written in place with a header of our own.
class Target {
 public:
  Target(const Layout& layout, long long frames) : layout_(layout), frames_(frames) {}
  ~Target() {
    if (file_) sf_close(file_);
    if (fd_ > 2) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Opens the target; 0, or the error number after its line.
  int open(const RenderAsk& ask) {
    shown_ = ask.path == "-" ? "standard output" : ask.path;
    if (ask.path == "-") {
      fd_ = STDOUT_FILENO;
      return start_stream(ask.raw);
    }
    struct stat st{};
    const bool exists = stat(ask.path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      fd_ = ::open(ask.path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return err_rpt(errno, ("Cannot open " + ask.path + " for writing.").c_str());
      return start_stream(ask.raw);
    }
    if (exists && !ask.force) return err_rpt(EEXIST, (ask.path + " exists; --force replaces it.").c_str());
    const int major = ask.raw ? SF_FORMAT_RAW : major_format_for(extension_of(ask.path));
    if (major == 0)
      return err_rpt(EINVAL, ("Unknown sound file extension in " + ask.path +
                              " (wav, flac, aiff, au, caf, w64, raw, ogg...).").c_str());
    const int format = full_format(major, layout_.format, layout_.channels, static_cast<int>(layout_.rate));
    if (format == 0)
      return err_rpt(EINVAL, ("The format of " + ask.path + " cannot hold these samples.").c_str());
    // A symbolic link is followed: the file it names is replaced, the link kept.
    final_ = followed(ask.path);
    std::string temp = final_ + ".XXXXXX";
    fd_ = mkstemp(temp.data());
    if (fd_ < 0) return err_rpt(errno, ("Cannot create a file beside " + ask.path + ".").c_str());
    temp_ = temp;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = static_cast<int>(layout_.rate);
    info.channels = layout_.channels;
    info.format = format;
    file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) return err_rpt(EIO, ("Cannot write " + ask.path + ": " + sf_strerror(nullptr) + ".").c_str());
    return 0;
  }

  // Takes whole frames as the device would take them, written in blocks of
  // kBlockFrames (a write a fragment costs more than the mixing); false with
  // errno set.
  bool put(const void* data, long long frames) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(layout_.channels);
    if (!file_) {
      block_bytes_.insert(block_bytes_.end(), bytes, bytes + count * static_cast<size_t>(sample_bytes()));
    } else if (layout_.format == 16) {
      const size_t at = block_.size();
      block_.resize(at + count);
      std::memcpy(block_.data() + at, data, count * sizeof(short));
    } else {
      // 8-bit device samples are unsigned; libsndfile takes them as the top
      // byte of a 16-bit sample, which every 8-bit coding keeps exactly.
      for (size_t i = 0; i < count; ++i) block_.push_back(static_cast<short>((bytes[i] - 128) * 256));
    }
    return (block_.size() + block_bytes_.size() / static_cast<size_t>(sample_bytes())) /
                   static_cast<size_t>(layout_.channels) <
               kBlockFrames ||
           write_block();
  }

  // Makes the file whole and puts it in its place; 0, or the error number
  // after its line.
  int finish() {
    if (!write_block()) return failed_write(errno);
    if (!file_) return 0;
    sf_write_sync(file_);
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) return err_rpt(EIO, ("Cannot write " + shown_ + ": " + sf_error_number(closed) + ".").c_str());
    if (fsync(fd_) != 0) return failed_write(errno);
    if (close(fd_) != 0) {
      fd_ = -1;
      return failed_write(errno);
    }
    fd_ = -1;
    if (rename(temp_.c_str(), final_.c_str()) != 0) return failed_write(errno);
    temp_.clear();
    return 0;
  }

  int failed_write(int err) const {
    return err_rpt(err != 0 ? err : EIO, ("Cannot write " + shown_ + ".").c_str());
  }
  bool in_place() const { return file_ == nullptr; }
  const std::string& shown() const { return shown_; }

 private:
  int sample_bytes() const { return layout_.format == 16 ? 2 : 1; }
  int frame_bytes() const { return sample_bytes() * layout_.channels; }

  static constexpr size_t kBlockFrames = 32768;

  bool write_block() {
    if (!file_) {
      const bool written = write_all(block_bytes_.data(), block_bytes_.size());
      block_bytes_.clear();
      return written;
    }
    const auto frames = static_cast<sf_count_t>(block_.size() / static_cast<size_t>(layout_.channels));
    errno = 0;
    const bool written = sf_writef_short(file_, block_.data(), frames) == frames;
    block_.clear();
    if (!written && errno == 0) errno = EIO;
    return written;
  }

  bool write_all(const void* data, size_t bytes) {
    const auto* at = static_cast<const unsigned char*>(data);
    std::vector<unsigned char> swapped;
    if (std::endian::native == std::endian::big && layout_.format == 16) {
      // The stream's 16-bit samples are little-endian, as the device's are.
      swapped.assign(at, at + bytes);
      for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(swapped[i], swapped[i + 1]);
      at = swapped.data();
    }
    while (bytes > 0) {
      const ssize_t done = write(fd_, at, bytes);
      if (done < 0 && errno == EINTR && !stop_signal) continue;
      if (done < 0) return false;
      at += done;
      bytes -= static_cast<size_t>(done);
    }
    return true;
  }

  // A header for the known length, then samples as they come.
  int start_stream(bool raw) {
    if (raw) return 0;
    const unsigned long long data = static_cast<unsigned long long>(frames_) * static_cast<unsigned>(frame_bytes());
    if (data > 0xffffffffULL - 36)
      return err_rpt(EFBIG, ("A WAV stream holds at most 4 GiB of samples; --raw writes " + shown_ + " without a header.").c_str());
    unsigned char header[44];
    unsigned char* p = header;
    const auto text = [&p](const char* four) {
      std::memcpy(p, four, 4);
      p += 4;
    };
    const auto number = [&p](unsigned long value, int bytes) {
      for (int i = 0; i < bytes; ++i) *p++ = static_cast<unsigned char>(value >> (8 * i));
    };
    text("RIFF");
    number(static_cast<unsigned long>(36 + data), 4);
    text("WAVE");
    text("fmt ");
    number(16, 4);
    number(1, 2);  // PCM
    number(static_cast<unsigned long>(layout_.channels), 2);
    number(layout_.rate, 4);
    number(static_cast<unsigned long>(layout_.rate) * static_cast<unsigned>(frame_bytes()), 4);
    number(static_cast<unsigned long>(frame_bytes()), 2);
    number(static_cast<unsigned long>(layout_.format), 2);
    text("data");
    number(static_cast<unsigned long>(data), 4);
    if (!write_all(header, sizeof header)) return failed_write(errno);
    return 0;
  }

  Layout layout_;
  long long frames_;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  std::string temp_, final_, shown_;
  std::vector<short> block_;                 // for libsndfile
  std::vector<unsigned char> block_bytes_;   // for a stream, as the device takes them
};

// The output the mixer writes through: it always has room for one more
// fragment until the length is reached; the part of the last fragment past
// the length is dropped.
struct FileSink {
  Target* target;
  long long frames_left;
  int frame_bytes;
};

int sink_state(void* context, bool, OutputState* state) {
  const auto& sink = *static_cast<FileSink*>(context);
  *state = OutputState{};
  state->free_fragments = sink.frames_left > 0 && !stop_signal ? 1 : 0;
  return 0;
}

long sink_write(void* context, const void* data, size_t bytes) {
  auto& sink = *static_cast<FileSink*>(context);
  const long long frames = std::min(static_cast<long long>(bytes) / sink.frame_bytes, sink.frames_left);
  if (!sink.target->put(data, frames)) return -1;
  sink.frames_left -= frames;
  return static_cast<long>(bytes);
}

const OutputOps kFileSink{.name = "file", .state = sink_state, .write = sink_write};

long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// On a terminal, once a render has taken a second: how far it is and the
// time left, on one line of standard error rewritten in place.
class Progress {
 public:
  Progress(const std::string& name, long long total) : name_(name), total_(total), started_(now_ms()) {
    shown_ = isatty(STDERR_FILENO) == 1;
  }
  void update(long long left) {
    if (!shown_) return;
    const long long now = now_ms();
    if (now - started_ < 1000 || now - last_ < 250) return;
    last_ = now;
    const long long done = total_ - left;
    if (done <= 0) return;
    const long long seconds_left = (now - started_) * left / done / 1000;
    std::fprintf(stderr, "\r[%s] Rendering %s: %3lld%%, %lld s left ", sys, name_.c_str(), done * 100 / total_,
                 seconds_left);
    drawn_ = true;
  }
  ~Progress() {
    if (drawn_) std::fputs("\r\033[K", stderr);
  }

 private:
  std::string name_;
  long long total_;
  long long started_;
  long long last_ = 0;
  bool shown_ = false;
  bool drawn_ = false;
};

// Catches the stop signals for as long as it lives, so that the partial
// file can be removed; a blocked write is broken off (no SA_RESTART).
class StopSignals {
 public:
  StopSignals() {
    stop_signal = 0;
    struct sigaction catcher{};
    catcher.sa_handler = note_stop;
    sigemptyset(&catcher.sa_mask);
    for (size_t i = 0; i < std::size(kStops); ++i) sigaction(kStops[i], &catcher, &old_[i]);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    // A closed pipe is a write error, reported like any other.
    sigaction(SIGPIPE, &ignore, &old_pipe_);
  }
  ~StopSignals() {
    for (size_t i = 0; i < std::size(kStops); ++i) sigaction(kStops[i], &old_[i], nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction old_[std::size(kStops)]{};
  struct sigaction old_pipe_{};
};

int render_into(const Settings& settings, const RenderAsk& ask) {
  if (settings.samplerate < 1 || settings.samplerate > static_cast<unsigned>(kMaxRate))
    return err_rpt(EINVAL, ("Cannot render at " + std::to_string(settings.samplerate) + " samples/sec.").c_str());
  if (settings.Nfragbufs < 1) return err_rpt(EINVAL, "Problem setting appropriate fragment size.");
  const Layout layout = layout_for(settings);
  const long long frames = std::llround(ask.seconds * layout.rate);
  if (frames < 1) return err_rpt(EINVAL, "--seconds gives not one sample at this rate.");

  Sound sound;
  sound.freq = settings.freq;
  sound.fraction = settings.fraction;
  sound.a4 = settings.a4;
  sound.output_level = settings.level;
  sound.channel_mode = settings.channel_mode;
  sound.beat = settings.beat;
  sound.wave = wave_index(settings.wf);
  // Only the table played is built, as the form builds each of them: a
  // second at 1 Hz, full scale.
  std::vector<int16_t> table(layout.rate);
  const unsigned table_bytes = layout.rate * static_cast<unsigned>(layout.format / 8);
  if (generate_traced(getWavNames()[sound.wave], reinterpret_cast<unsigned char*>(table.data()), table_bytes, 1, 100,
                      layout.rate, -1, layout.format, vflg) == 0)
    return err_rpt(EINVAL, "Problem generating Base waveforms.");
  sound.levels.assign(static_cast<size_t>(settings.channels), 0);
  start_amplitudes(sound);

  StopSignals signals;
  Target target(layout, frames);
  if (const int failed = target.open(ask); failed != 0) return failed;
  if (vflg)
    std::fprintf(stderr, "[%s] Rendering %lld samples: %u samples/sec, %d bit %s, fragments of %d bytes (%d samples), to %s.\n",
                 sys, frames, layout.rate, layout.format, layout.channels == 2 ? "stereo" : "mono", layout.fragment_bytes, layout.fragment_frames,
                 target.shown().c_str());

  FileSink sink{&target, frames, (layout.format == 16 ? 2 : 1) * layout.channels};
  MixInput in{table.data(),   sound.levels.data(),     sound.harmonics(),  sound.freq,
                    layout.rate,           layout.format,           layout.channels - 1, layout.fragment_bytes,
                    layout.fragment_frames, layout.fragments,       sound.output_level, false,
                    sound.fraction != 0 ? sound.pitch() : 0, sound.phases.data(), sound.channel_mode, sound.beat};
  MixState mixer;
  // A sweep or steps starts with the first sample, as on a device.
  if (!settings.sweep.empty()) {
    in.sweep = &settings.sweep;
    start_sweep(mixer.sweep, settings.sweep, layout.rate, nullptr, nullptr);
  }
  {
    Progress progress(target.shown(), frames);
    while (sink.frames_left > 0 && !stop_signal) {
      if (mix_and_play(mixer, in, kFileSink, &sink) < 0) {
        if (stop_signal) break;
        return target.failed_write(errno);
      }
      progress.update(sink.frames_left);
    }
  }
  if (stop_signal) {
    const std::string what = target.in_place() ? target.shown() + " is not whole." : target.shown() + " not written.";
    return err_rpt(EINTR, ("Render stopped by a signal; " + what).c_str());
  }
  return target.finish();
}

}  // namespace

// A render stopped by a signal ends by that signal, as the form does, once
// its partial file is gone.
int render_sound(const Settings& settings, const RenderAsk& ask) {
  const int status = render_into(settings, ask);
  if (const int signal = stop_signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
