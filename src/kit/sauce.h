// SPDX-License-Identifier: MIT
// SAUCE, the record that ANSI editors and viewers keep after a drawing's data:
// written for the pictures the programs make, read for the screens of a kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// SAUCE: a 128-byte record after the data and an end-of-file byte (Ctrl-Z).
inline constexpr std::size_t SAUCE_BYTES = 128;
inline constexpr std::uint8_t SAUCE_EOF = 0x1A;

// The fields of a SAUCE record this program fills in.  Text fields are code
// page 437 bytes, written blank-padded and cut to their widths (title 35,
// author 20, group 20); the font name (TInfoS) is a NUL-padded string of 22.
struct Sauce {
    std::string title;
    std::string author;
    std::string group;
    std::string date;  // CCYYMMDD
    std::uint32_t file_size = 0;
    std::uint8_t data_type = 0;
    std::uint8_t file_type = 0;
    std::uint16_t tinfo1 = 0;
    std::uint16_t tinfo2 = 0;
    std::uint8_t flags = 0;
    std::string font;
};

inline constexpr std::uint8_t SAUCE_CHARACTER = 1;    // DataType: character stream
inline constexpr std::uint8_t SAUCE_BINARY_TEXT = 5;  // DataType: binary text
inline constexpr std::uint8_t SAUCE_ANSI = 1;         // FileType of a character stream
// ANSiFlags: bits 1-2 letter spacing (10: 9 pixels), bits 3-4 aspect ratio
// (01: legacy, stretched on square pixels), bit 0 (non-blink) clear.
inline constexpr std::uint8_t SAUCE_FLAGS_9PX_LEGACY = 0x04 | 0x08;
inline constexpr const char* SAUCE_FONT = "IBM VGA";
// TFlags bit 0 (ANSiFlags' "non-blink"): attribute bit 7 is a bright
// background (iCE colours), not blink.
inline constexpr std::uint8_t SAUCE_ICE = 0x01;

// The 128 bytes of `sauce`.
std::string sauce_record(const Sauce& sauce);

// Appends Ctrl-Z and the record of `sauce`, its file size `data_size`.
void append_sauce(std::string& out, Sauce sauce, std::size_t data_size);

// The SAUCE of a file's `bytes`, when its last 128 bytes are one: the
// fields read here, and in `data_size` how many bytes before it are the
// drawing (up to its Ctrl-Z and comment block).  nullopt without a record.
std::optional<Sauce> find_sauce(std::string_view bytes, std::size_t& data_size);
