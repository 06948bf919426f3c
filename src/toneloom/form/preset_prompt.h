// SPDX-License-Identifier: BSD-2-Clause
// The name prompt of 'W': a text field on the help info row.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sound.h"

// Shows the prompt with an empty name.
void open_name_prompt();
bool name_prompt_open();
// Draws the prompt again where the info row is now (after a resize).
void draw_name_prompt();
// A key while the prompt is open: Return saves `sound` under the name,
// Escape gives up, any other key edits the name. Returns the message for the
// info row once the prompt has closed, nothing while it stays open. wait()
// runs while another process holds the presets file's lock.
std::optional<std::string> name_prompt_key(int key, const Sound& sound, const std::function<void()>& wait);
