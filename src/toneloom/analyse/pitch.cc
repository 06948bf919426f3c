// SPDX-License-Identifier: BSD-2-Clause
#include "pitch.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double kThreshold = 0.15;  // YIN's absolute threshold on the normalised difference
constexpr double kPeriodic = 0.2;    // a frame whose dip is deeper than this has a period
constexpr double kSteadyCents = 20;  // how far a frame may stray from the stretch's pitch
constexpr double kSilence = 3.2e-4;  // -70 dBFS
constexpr double kLoudPart = 0.25;   // -12 dB: how far below the loudest stretch the one chosen may be

struct Fft {
  explicit Fft(int size) : size(size) {
    in = fftw_alloc_real(static_cast<size_t>(size));
    out_a = fftw_alloc_complex(static_cast<size_t>(size / 2 + 1));
    out_b = fftw_alloc_complex(static_cast<size_t>(size / 2 + 1));
    forward = fftw_plan_dft_r2c_1d(size, in, out_a, FFTW_ESTIMATE);
    backward = fftw_plan_dft_c2r_1d(size, out_a, in, FFTW_ESTIMATE);
  }
  ~Fft() {
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(in);
    fftw_free(out_a);
    fftw_free(out_b);
  }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;

  int size;
  double* in;
  fftw_complex* out_a;
  fftw_complex* out_b;
  fftw_plan forward;
  fftw_plan backward;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double cents(double a, double b) { return 1200 * std::log2(a / b); }

}  // namespace

bool audible(double rms) { return rms >= kSilence; }

PitchTrack track_pitch(const float* x, size_t count, int rate) {
  PitchTrack track;
  track.hop = static_cast<size_t>(std::max(1, rate / 50));
  const int tau_min = std::max(2, static_cast<int>(std::ceil(rate / std::min(kPitchMaxHz, rate / 4.0))));
  const int tau_max = static_cast<int>(std::ceil(rate / kPitchMinHz));
  const int window = tau_max;
  const size_t span = static_cast<size_t>(window + tau_max + 2);
  if (count < span) return track;
  int size = 1;
  while (static_cast<size_t>(size) < span) size *= 2;
  Fft fft(size);

  std::vector<double> energy(count + 1, 0);  // energy[i]: sum of squares before sample i
  for (size_t i = 0; i < count; ++i) energy[i + 1] = energy[i] + static_cast<double>(x[i]) * x[i];
  std::vector<double> norm(static_cast<size_t>(tau_max) + 2);

  track.span = span;
  const auto measure = [&](size_t start) {
    PitchFrame frame;
    frame.start = start;
    const double head = energy[start + static_cast<size_t>(window)] - energy[start];
    frame.rms = std::sqrt(head / window);
    if (audible(frame.rms)) {
      // r(tau) = sum over the window of x[n] x[n + tau], by one product of
      // transforms: the window against the frame.
      std::fill(fft.in, fft.in + size, 0.0);
      for (int n = 0; n < window; ++n) fft.in[n] = x[start + static_cast<size_t>(n)];
      fftw_execute_dft_r2c(fft.forward, fft.in, fft.out_a);
      std::fill(fft.in, fft.in + size, 0.0);
      for (size_t n = 0; n < span; ++n) fft.in[n] = x[start + n];
      fftw_execute_dft_r2c(fft.forward, fft.in, fft.out_b);
      for (int k = 0; k <= size / 2; ++k) {
        const std::complex<double> a(fft.out_a[k][0], fft.out_a[k][1]);
        const std::complex<double> b(fft.out_b[k][0], fft.out_b[k][1]);
        const std::complex<double> product = std::conj(a) * b;
        fft.out_a[k][0] = product.real();
        fft.out_a[k][1] = product.imag();
      }
      fftw_execute_dft_c2r(fft.backward, fft.out_a, fft.in);

      // The cumulative mean normalised difference.
      double sum = 0;
      norm[0] = 1;
      for (int tau = 1; tau <= tau_max + 1; ++tau) {
        const size_t at = start + static_cast<size_t>(tau);
        const double shifted = energy[at + static_cast<size_t>(window)] - energy[at];
        const double d = std::max(0.0, head + shifted - 2 * fft.in[tau] / size);
        sum += d;
        norm[static_cast<size_t>(tau)] = sum > 0 ? d * tau / sum : 1;
      }
      int best = -1;
      for (int tau = tau_min; tau <= tau_max; ++tau) {
        if (norm[static_cast<size_t>(tau)] < kThreshold) {
          best = tau;
          while (best < tau_max && norm[static_cast<size_t>(best) + 1] < norm[static_cast<size_t>(best)]) ++best;
          break;
        }
      }
      if (best < 0) {
        best = tau_min;
        for (int tau = tau_min; tau <= tau_max; ++tau)
          if (norm[static_cast<size_t>(tau)] < norm[static_cast<size_t>(best)]) best = tau;
      }
      const auto at = static_cast<size_t>(best);
      frame.aperiodicity = norm[at];
      const double before = norm[at - 1], here = norm[at], after = norm[at + 1];
      const double bend = before - 2 * here + after;
      const double shift = bend > 0 ? std::clamp((before - after) / (2 * bend), -0.5, 0.5) : 0;
      if (frame.aperiodicity < kPeriodic) frame.hz = rate / (best + shift);
    }
    track.frames.push_back(frame);
  };
  size_t start = 0;
  for (; start + span <= count; start += track.hop) measure(start);
  // The samples after the last whole hop are part of the tone too.
  if (start - track.hop + span < count) measure(count - span);
  return track;
}

Stretch steadiest_stretch(const PitchTrack& track, size_t count, size_t min_length, size_t max_length) {
  const std::vector<PitchFrame>& f = track.frames;
  if (f.empty() || min_length == 0) return {};
  // Frames first .. last look at the samples from f[first].start to
  // f[last].start + span.
  const auto covered = [&](size_t first, size_t last) { return f[last].start + track.span - f[first].start; };
  // Each run of periodic frames that covers min_length: its cost, the
  // pitch's spread in cents plus the dips (0.01 counts as one cent), and its
  // quietest frame; and the loudest run's mean level.
  struct Candidate {
    size_t first, last;
    double cost, rms, quietest;
  };
  std::vector<Candidate> candidates;
  double loudest = 0;
  for (size_t i = 0, j = 0; i < f.size(); ++i) {
    j = std::max(i, j);
    while (j + 1 < f.size() && covered(i, j) < min_length) ++j;
    if (covered(i, j) < min_length) break;
    double low = INFINITY, high = 0, dips = 0, rms = 0, quietest = INFINITY;
    bool periodic = true;
    for (size_t k = i; k <= j && periodic; ++k) {
      periodic = f[k].hz > 0;
      low = std::min(low, f[k].hz);
      high = std::max(high, f[k].hz);
      dips += f[k].aperiodicity;
      rms += f[k].rms;
      quietest = std::min(quietest, f[k].rms);
    }
    if (!periodic) continue;
    const auto frames = static_cast<double>(j + 1 - i);
    candidates.push_back({i, j, cents(high, low) + 100 * dips / frames, rms / frames, quietest});
    loudest = std::max(loudest, rms / frames);
  }
  // The steadiest of the loud part: a release tail far below the note can
  // be steadier than the note itself, but it is not what is heard. Every
  // frame loud; or, for a tone whose level swings wider than that, the run
  // loud on average.
  double best_cost = INFINITY;
  size_t best = 0, best_last = 0;
  for (const bool every_frame : {true, false}) {
    for (const Candidate& c : candidates) {
      if ((every_frame ? c.quietest : c.rms) >= loudest * kLoudPart && c.cost < best_cost) {
        best_cost = c.cost;
        best = c.first;
        best_last = c.last;
      }
    }
    if (std::isfinite(best_cost) || candidates.empty()) break;
  }
  if (!std::isfinite(best_cost)) return {};

  std::vector<double> pitches;
  double loudness = 0;
  for (size_t k = best; k <= best_last; ++k) {
    pitches.push_back(f[k].hz);
    loudness += f[k].rms / static_cast<double>(best_last + 1 - best);
  }
  const double hz = median(pitches);
  const auto same_tone = [&](const PitchFrame& frame) {
    return frame.hz > 0 && std::abs(cents(frame.hz, hz)) < kSteadyCents && frame.rms > loudness / 2 &&
           frame.rms < loudness * 2;
  };
  const size_t most = std::max(covered(best, best_last), max_length);
  size_t first = best, last = best_last;
  while (last + 1 < f.size() && covered(first, last + 1) <= most && same_tone(f[last + 1])) ++last;
  while (first > 0 && covered(first - 1, last) <= most && same_tone(f[first - 1])) --first;
  Stretch stretch;
  stretch.start = f[first].start;
  stretch.length = std::min(covered(first, last), count - stretch.start);
  stretch.hz = hz;
  return stretch;
}

double stretch_pitch(const PitchTrack& track, size_t start, size_t length) {
  std::vector<double> pitches;
  size_t frames = 0;
  for (const PitchFrame& frame : track.frames) {
    if (frame.start < start || frame.start >= start + length) continue;
    ++frames;
    if (frame.hz > 0) pitches.push_back(frame.hz);
  }
  if (frames == 0 || pitches.size() * 2 < frames) return 0;
  return median(pitches);
}

double refine_pitch(const float* x, size_t count, int rate, double hz) {
  constexpr int kHarmonics = 8;
  int harmonics = 0;
  while (harmonics < kHarmonics && (harmonics + 1) * hz < 0.45 * rate) ++harmonics;
  const size_t block = static_cast<size_t>(std::lround(4 * rate / hz));
  const size_t blocks = block > 0 ? count / block : 0;
  if (harmonics == 0 || blocks < 3) return hz;

  // Each block's projection on every harmonic of f; a harmonic of a
  // slightly different frequency turns from block to block by an angle that
  // tells the difference. Longer lags see it finer once it is small.
  double f = hz;
  std::vector<std::complex<double>> projection(static_cast<size_t>(harmonics) * blocks);
  for (size_t lag = 1, rounds = 0; rounds < 12; ++rounds) {
    std::fill(projection.begin(), projection.end(), 0.0);
    for (size_t b = 0; b < blocks; ++b) {
      for (size_t i = b * block; i < (b + 1) * block; ++i) {
        const double turns = std::fmod(f * static_cast<double>(i) / rate, 1.0);
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * turns);
        std::complex<double> z = step;
        for (int j = 0; j < harmonics; ++j) {
          projection[static_cast<size_t>(j) * blocks + b] += static_cast<double>(x[i]) * z;
          z *= step;
        }
      }
    }
    double weighted = 0, weights = 0;
    for (int j = 0; j < harmonics; ++j) {
      std::complex<double> pairs = 0;
      const std::complex<double>* p = &projection[static_cast<size_t>(j) * blocks];
      for (size_t b = 0; b + lag < blocks; ++b) pairs += p[b + lag] * std::conj(p[b]);
      const double n = j + 1;
      const double delta = std::arg(pairs) * rate / (2 * std::numbers::pi * n * static_cast<double>(block * lag));
      const double weight = std::abs(pairs) * n * n;
      weighted += weight * delta;
      weights += weight;
    }
    if (!(weights > 0)) return hz;
    const double delta = weighted / weights;
    f += delta;
    const size_t longest = std::max<size_t>(1, blocks / 2);
    if (lag == longest && std::abs(delta) < 1e-7 * f) break;
    lag = std::min(lag * 4, longest);
  }
  return std::isfinite(f) && std::abs(f - hz) < 0.03 * hz ? f : hz;
}
