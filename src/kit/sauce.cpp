// SPDX-License-Identifier: MIT
#include "kit/sauce.h"

namespace {

// `text` blank-padded or cut to `width` bytes.
void append_padded(std::string& out, std::string_view text, std::size_t width, char pad) {
    const std::size_t n = text.size() < width ? text.size() : width;
    out.append(text.data(), n);
    out.append(width - n, pad);
}

void append_le16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void append_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}

std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}

// A text field with its trailing blanks and NULs left out.
std::string text_field(std::string_view b, std::size_t at, std::size_t width) {
    std::string_view t = b.substr(at, width);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
    return std::string(t);
}

// The sizes of a comment block: "COMNT" and 64 bytes a line.
constexpr std::size_t COMMENT_HEAD = 5;
constexpr std::size_t COMMENT_LINE = 64;

}  // namespace

std::string sauce_record(const Sauce& s) {
    std::string out = "SAUCE00";
    append_padded(out, s.title, 35, ' ');
    append_padded(out, s.author, 20, ' ');
    append_padded(out, s.group, 20, ' ');
    append_padded(out, s.date, 8, ' ');
    append_le32(out, s.file_size);
    out.push_back(static_cast<char>(s.data_type));
    out.push_back(static_cast<char>(s.file_type));
    append_le16(out, s.tinfo1);
    append_le16(out, s.tinfo2);
    append_le16(out, 0);  // TInfo3
    append_le16(out, 0);  // TInfo4
    out.push_back(0);     // no comment block
    out.push_back(static_cast<char>(s.flags));
    // The font name must end in a NUL: at most 21 bytes of it are kept.
    append_padded(out, std::string_view(s.font).substr(0, 21), 22, '\0');
    return out;
}

void append_sauce(std::string& out, Sauce sauce, std::size_t data_size) {
    sauce.file_size = static_cast<std::uint32_t>(data_size);
    out.push_back(static_cast<char>(SAUCE_EOF));
    out += sauce_record(sauce);
}

std::optional<Sauce> find_sauce(std::string_view bytes, std::size_t& data_size) {
    data_size = bytes.size();
    if (bytes.size() < SAUCE_BYTES) return std::nullopt;
    const std::string_view r = bytes.substr(bytes.size() - SAUCE_BYTES);
    if (r.substr(0, 7) != "SAUCE00") return std::nullopt;
    Sauce s;
    s.title = text_field(r, 7, 35);
    s.author = text_field(r, 42, 20);
    s.group = text_field(r, 62, 20);
    s.date = text_field(r, 82, 8);
    s.file_size = le32(r, 90);
    s.data_type = static_cast<std::uint8_t>(r[94]);
    s.file_type = static_cast<std::uint8_t>(r[95]);
    s.tinfo1 = le16(r, 96);
    s.tinfo2 = le16(r, 98);
    const std::size_t comments = static_cast<std::uint8_t>(r[104]);
    s.flags = static_cast<std::uint8_t>(r[105]);
    s.font = text_field(r, 106, 22);
    std::size_t end = bytes.size() - SAUCE_BYTES;
    const std::size_t block = comments > 0 ? COMMENT_HEAD + comments * COMMENT_LINE : 0;
    if (block > 0 && block <= end && bytes.substr(end - block, COMMENT_HEAD) == "COMNT") end -= block;
    if (end > 0 && static_cast<std::uint8_t>(bytes[end - 1]) == SAUCE_EOF) --end;
    data_size = end;
    return s;
}
