// SPDX-License-Identifier: BSD-2-Clause
// The emulated mixer: identity, channel masks and levels from the profile.
#pragma once

#include "options.h"

namespace ossemu {

class Mixer {
 public:
  explicit Mixer(const MixerProfile& profile) : profile_(profile) {}
  // Carries out one request on arg (the caller's int or record, not null for
  // a request that has one); returns 0 or an error number.
  int request(unsigned long code, void* arg);

 private:
  bool present(int channel) const { return (profile_.devmask >> channel) & 1; }

  MixerProfile profile_;
  int modify_counter_ = 0;
};

}  // namespace ossemu
