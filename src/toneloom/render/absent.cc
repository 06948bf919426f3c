// SPDX-License-Identifier: BSD-2-Clause
// Built without libsndfile: rendering says so.
#include <cerrno>

#include "errors.h"
#include "render.h"

int render_sound(const Settings&, const RenderAsk&) {
  return err_rpt(ENOTSUP, "This toneloom was built without sound file output (--render).");
}
