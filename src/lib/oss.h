// SPDX-License-Identifier: BSD-2-Clause
// The OSS sound interface as the suite uses it: request codes, the records
// they fill and the format codes. The values are the driver ABI and must not
// change. Never include the system's soundcard header beside this one.
#pragma once

#include <cstdint>

// An OSS request code: direction in the top two bits (1 = write to the
// driver, 2 = read from it), argument size in bits 16-29, group letter in
// bits 8-15 and the request number in bits 0-7.
constexpr unsigned long oss_request(unsigned dir, unsigned size, char group, unsigned nr) {
  return (static_cast<unsigned long>(dir) << 30) | (static_cast<unsigned long>(size) << 16) |
         (static_cast<unsigned long>(static_cast<unsigned char>(group)) << 8) | nr;
}
constexpr unsigned OSS_NONE = 0, OSS_IN = 1, OSS_OUT = 2, OSS_INOUT = 3;

// DSP requests.
constexpr unsigned long SNDCTL_DSP_SPEED = 0xc0045002;
constexpr unsigned long SNDCTL_DSP_STEREO = 0xc0045003;
constexpr unsigned long SNDCTL_DSP_GETBLKSIZE = 0xc0045004;
constexpr unsigned long SNDCTL_DSP_SETFMT = 0xc0045005;
constexpr unsigned long SNDCTL_DSP_SETFRAGMENT = 0xc004500a;
constexpr unsigned long SNDCTL_DSP_GETFMTS = 0x8004500b;
constexpr unsigned long SNDCTL_DSP_GETOSPACE = 0x8010500c;
constexpr unsigned long SNDCTL_DSP_GETISPACE = 0x8010500d;
constexpr unsigned long SNDCTL_DSP_GETCAPS = 0x8004500f;
constexpr unsigned long SNDCTL_DSP_GETIPTR = 0x800c5011;

// Mixer requests. MIXER_READ(n) reads the level of channel n.
constexpr unsigned long SOUND_MIXER_INFO = 0x805c4d65;
constexpr unsigned long SOUND_MIXER_READ_STEREODEVS = 0x80044dfb;
constexpr unsigned long SOUND_MIXER_READ_CAPS = 0x80044dfc;
constexpr unsigned long SOUND_MIXER_READ_RECMASK = 0x80044dfd;
constexpr unsigned long SOUND_MIXER_READ_DEVMASK = 0x80044dfe;
constexpr unsigned long SOUND_MIXER_READ_RECSRC = 0x80044dff;
constexpr unsigned long MIXER_READ(int channel) { return 0x80044d00UL + static_cast<unsigned>(channel); }

// Records filled by the driver, members in ABI order.
struct audio_buf_info {
  int fragments;   // whole fragments that can be moved without blocking
  int fragstotal;  // fragments in the buffer
  int fragsize;    // bytes per fragment
  int bytes;       // bytes that can be moved without blocking
};

struct count_info {
  int bytes;
  int blocks;
  int ptr;
};

struct mixer_info {
  char id[16];
  char name[32];
  int modify_counter;
  int fillers[10];
};

static_assert(sizeof(audio_buf_info) == 16 && sizeof(count_info) == 12 && sizeof(mixer_info) == 92,
              "record sizes are part of the request codes");
static_assert(((SNDCTL_DSP_GETOSPACE >> 16) & 0x3fff) == sizeof(audio_buf_info));
static_assert(((SNDCTL_DSP_GETIPTR >> 16) & 0x3fff) == sizeof(count_info));
static_assert(((SOUND_MIXER_INFO >> 16) & 0x3fff) == sizeof(mixer_info));
static_assert(SNDCTL_DSP_SPEED == oss_request(OSS_INOUT, sizeof(int), 'P', 2));

// Sample formats; each is also its bit in the formats mask.
constexpr int AFMT_QUERY = 0x0;
constexpr int AFMT_MU_LAW = 0x1;
constexpr int AFMT_A_LAW = 0x2;
constexpr int AFMT_IMA_ADPCM = 0x4;
constexpr int AFMT_U8 = 0x8;
constexpr int AFMT_S16_LE = 0x10;
constexpr int AFMT_S16_BE = 0x20;
constexpr int AFMT_S8 = 0x40;
constexpr int AFMT_U16_LE = 0x80;
constexpr int AFMT_U16_BE = 0x100;
constexpr int AFMT_MPEG = 0x200;

// DSP capability word: revision level in the low byte, then feature bits.
constexpr int DSP_CAP_REVISION = 0xff;
constexpr int DSP_CAP_DUPLEX = 0x100;
constexpr int DSP_CAP_REALTIME = 0x200;
constexpr int DSP_CAP_BATCH = 0x400;
constexpr int DSP_CAP_COPROC = 0x800;
constexpr int DSP_CAP_TRIGGER = 0x1000;

// Mixer capability word.
constexpr int SOUND_CAP_EXCL_INPUT = 0x1;

// Mixer channels and their published labels; the short labels keep their
// trailing blanks, which show in reports.
constexpr int SOUND_MIXER_NRDEVICES = 25;
inline constexpr const char* SOUND_DEVICE_LABELS[SOUND_MIXER_NRDEVICES] = {
    "Vol  ",    "Bass ",    "Trebl",    "Synth",   "Pcm  ",    "Spkr ",  "Line ",
    "Mic  ",    "CD   ",    "Mix  ",    "Pcm2 ",   "Rec  ",    "IGain",  "OGain",
    "Line1",    "Line2",    "Line3",    "Digital1", "Digital2", "Digital3", "PhoneIn",
    "PhoneOut", "Video",    "Radio",    "Monitor"};
