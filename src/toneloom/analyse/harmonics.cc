// SPDX-License-Identifier: BSD-2-Clause
#include "harmonics.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

// Sum of cos(w t) over the n times t = i - (n - 1) / 2. Time centred on the
// stretch makes every sum of sin(w t) 0, so the cosines and the sines are
// fitted apart.
double dirichlet(double w, size_t n) {
  const double half = std::sin(w / 2);
  if (std::abs(half) < 1e-12) return static_cast<double>(n);
  return std::sin(static_cast<double>(n) * w / 2) / half;
}

// Solves g x = b in place (b becomes x) for a symmetric positive definite g
// of size m, by Cholesky; false when g is not.
bool cholesky_solve(std::vector<double>& g, std::vector<double>& b, size_t m) {
  for (size_t j = 0; j < m; ++j) {
    double d = g[j * m + j];
    for (size_t k = 0; k < j; ++k) d -= g[j * m + k] * g[j * m + k];
    if (!(d > 0)) return false;
    d = std::sqrt(d);
    g[j * m + j] = d;
    for (size_t i = j + 1; i < m; ++i) {
      double s = g[i * m + j];
      for (size_t k = 0; k < j; ++k) s -= g[i * m + k] * g[j * m + k];
      g[i * m + j] = s / d;
    }
  }
  for (size_t i = 0; i < m; ++i) {
    double s = b[i];
    for (size_t k = 0; k < i; ++k) s -= g[i * m + k] * b[k];
    b[i] = s / g[i * m + i];
  }
  for (size_t i = m; i-- > 0;) {
    double s = b[i];
    for (size_t k = i + 1; k < m; ++k) s -= g[k * m + i] * b[k];
    b[i] = s / g[i * m + i];
  }
  return true;
}

// Solves, and when rounding made g lose definiteness, again with a little
// added to its diagonal.
void solve(std::vector<double> g, std::vector<double>& b, size_t m) {
  const std::vector<double> g0 = g, b0 = b;
  double ridge = 0;
  for (size_t i = 0; i < m; ++i) ridge += g0[i * m + i];
  ridge = ridge / static_cast<double>(m) * 1e-12;
  // A g of zeros (no basis function has a sample that is not 0) never gets
  // definite: nothing is fitted.
  if (!(ridge > 0)) {
    std::fill(b.begin(), b.end(), 0.0);
    return;
  }
  while (!cholesky_solve(g, b, m) && ridge < 1e300) {
    g = g0;
    b = b0;
    for (size_t i = 0; i < m; ++i) g[i * m + i] += ridge;
    ridge *= 100;
  }
}

}  // namespace

std::vector<double> harmonic_amplitudes(const float* x, size_t n, int rate, double hz, int count,
                                        std::vector<double>* phases) {
  std::vector<double> amplitude(count > 0 ? static_cast<size_t>(count) : 0, -1.0);
  if (phases) phases->assign(amplitude.size(), 0.0);
  if (n < 2 || !(hz > 0)) return amplitude;
  // Within two bins of half the rate a sine and a cosine cannot be told apart.
  const double limit = rate / 2.0 - 2.0 * rate / static_cast<double>(n);
  size_t m = 0;
  while (m < amplitude.size() && (m + 1) * hz < limit) ++m;
  if (m == 0) return amplitude;

  const double w1 = 2 * std::numbers::pi * hz / rate;
  // Projections: the constant and each harmonic's cosine and sine.
  std::vector<double> c(m + 1, 0.0), s(m, 0.0);
  const double middle = (static_cast<double>(n) - 1) / 2;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) - middle;
    const double turns = std::fmod(hz * t / rate, 1.0);
    const std::complex<double> step = std::polar(1.0, 2 * std::numbers::pi * turns);
    const double v = x[i];
    c[0] += v;
    std::complex<double> z = step;
    for (size_t j = 0; j < m; ++j) {
      c[j + 1] += v * z.real();
      s[j] += v * z.imag();
      z *= step;
    }
  }
  // Their sums of products, in closed form.
  std::vector<double> gc((m + 1) * (m + 1)), gs(m * m);
  gc[0] = static_cast<double>(n);
  for (size_t j = 1; j <= m; ++j) gc[j] = gc[j * (m + 1)] = dirichlet(w1 * static_cast<double>(j), n);
  for (size_t j = 1; j <= m; ++j) {
    for (size_t k = 1; k <= m; ++k) {
      const double minus = dirichlet(w1 * (static_cast<double>(j) - static_cast<double>(k)), n);
      const double plus = dirichlet(w1 * static_cast<double>(j + k), n);
      gc[j * (m + 1) + k] = (minus + plus) / 2;
      gs[(j - 1) * m + (k - 1)] = (minus - plus) / 2;
    }
  }
  solve(std::move(gc), c, m + 1);
  solve(std::move(gs), s, m);
  // c cos + s sin is A sin(w t + phase) with s = A cos(phase), c = A sin(phase).
  for (size_t j = 0; j < m; ++j) {
    amplitude[j] = std::hypot(c[j + 1], s[j]);
    if (phases) (*phases)[j] = std::atan2(c[j + 1], s[j]);
  }
  return amplitude;
}
