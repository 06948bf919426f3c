// SPDX-License-Identifier: BSD-2-Clause
#include "mixer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "requests.h"

namespace ossemu {

// Answers one mixer request from the profile copy, which doubles as the live state: writes change
// levels and recsrc there and later reads return them. The switch takes the fixed codes first. The
// loop then compares the code with each channel's read and write request, so an unlisted code or a
// channel outside devmask ends in EINVAL. Only writes raise modify_counter_, and they put the
// value really stored back into the caller's int.
int Mixer::request(unsigned long code, void* arg) {
  int* value = static_cast<int*>(arg);
  switch (code) {
    case SOUND_MIXER_INFO: {
      auto* info = static_cast<mixer_info*>(arg);
      std::memset(info, 0, sizeof *info);
      std::strncpy(info->id, profile_.id.c_str(), sizeof info->id - 1);
      std::strncpy(info->name, profile_.name.c_str(), sizeof info->name - 1);
      info->modify_counter = modify_counter_;
      return 0;
    }
    case SOUND_MIXER_READ_DEVMASK:
      *value = static_cast<int>(profile_.devmask);
      return 0;
    case SOUND_MIXER_READ_RECMASK:
      *value = static_cast<int>(profile_.recmask);
      return 0;
    case SOUND_MIXER_READ_RECSRC:
      *value = static_cast<int>(profile_.recsrc);
      return 0;
    case SOUND_MIXER_READ_STEREODEVS:
      *value = static_cast<int>(profile_.stereodevs);
      return 0;
    case SOUND_MIXER_READ_CAPS:
      *value = static_cast<int>(profile_.caps);
      return 0;
    case SOUND_MIXER_WRITE_RECSRC: {
      // Sources outside recmask are dropped. With exclusive input the lowest remaining bit wins:
      // 0xc0 becomes 0x40.
      unsigned chosen = static_cast<unsigned>(*value) & profile_.recmask;
      // A card with exclusive input records from one source at a time.
      if ((profile_.caps & SOUND_CAP_EXCL_INPUT) && chosen != 0) chosen &= ~chosen + 1;
      profile_.recsrc = chosen;
      ++modify_counter_;
      *value = static_cast<int>(chosen);
      return 0;
    }
  }
  for (int channel = 0; channel < SOUND_MIXER_NRDEVICES; ++channel) {
    if (code == MIXER_READ(channel)) {
      if (!present(channel)) return EINVAL;
      *value = profile_.levels[static_cast<size_t>(channel)];
      return 0;
    }
    if (code == MIXER_WRITE(channel)) {
      if (!present(channel)) return EINVAL;
      // Levels are percentages; a mono channel has one.
      const int left = std::min(*value & 0xff, 100);
      // Writing 0x7850 to a stereo channel gives left 0x50 = 80 and right 0x78 = 120, cut to 100,
      // so 0x6450 is stored.
      const int right = (profile_.stereodevs >> channel) & 1 ? std::min((*value >> 8) & 0xff, 100) : left;
      profile_.levels[static_cast<size_t>(channel)] = left | right << 8;
      ++modify_counter_;
      *value = left | right << 8;
      return 0;
    }
  }
  return EINVAL;
}

}  // namespace ossemu
