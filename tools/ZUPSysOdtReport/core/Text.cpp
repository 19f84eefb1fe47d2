/*
 * Checks, escapes and converts text. Utf8Sequence is the one strict reader of UTF-8: the escapers,
 * the encoding guess and Utf16 walk their input with it, while AppendUtf8 writes what Utf16Decoder
 * makes of units. InputDecoder takes a log in chunks: Decode collects bytes in held_, Detect
 * settles the encoding, and from then on bytes either pass through or go in pairs to units_. A log
 * in bytes can still turn into UTF-16LE at a zero byte; only Restart turns it back. Finish has to
 * follow the last chunk, since bytes too few to judge by are held until then.
 */
#include "Text.h"

#include <cstdio>
#include <cstring>

namespace zupsysodt::report {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Whether XML 1.0 allows the character.
bool XmlAllows(unsigned long code)
{
    // Surrogates need no test here, because Utf8Sequence has already refused them for XmlEscape.
    if (code < 0x20)
        return code == '\t' || code == '\n' || code == '\r';
    return code != 0xFFFE && code != 0xFFFF;
}

} // namespace

// The value is not checked, so a surrogate gets three bytes like its neighbours. U+20AC, for one,
// becomes E2 82 AC: its top 4 bits, then 6, then 6.
void AppendUtf8(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The caller keeps at below text.size(); at the size itself the string's terminator would read as
// a one-byte character 0. When 0 is returned, code may hold a partial value and means nothing.
std::size_t Utf8Sequence(const std::string& text, std::size_t at,
                         unsigned long& code, bool surrogates)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[at + i]);
    };
    const unsigned char first = byte(0);
    std::size_t length;
    if (first < 0x80) {
        code = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2;
        code = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code = first & 0x07;
    } else {
        // A continuation byte without its lead, or F8 and above, which start no sequence.
        return 0;
    }
    // Tested before the loop, so that byte(i) stays inside the text.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The smallest character that needs each length, indexed by length. C0 AF, for example,
    // decodes to 0x2F, below the 0x80 for two bytes, and is refused, so a character has just one
    // accepted spelling.
    static const unsigned long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF)
        return 0; // overlong, or beyond Unicode
    if (code >= 0xD800 && code <= 0xDFFF && !surrogates)
        return 0;
    return length;
}

std::string WithoutCutCharacter(std::string text)
{
    // The lead byte of the last sequence, at most three bytes back.
    std::size_t lead = text.size();
    // Steps back over continuation bytes only; the bound keeps a long run of them from being
    // walked to its start.
    while (lead > 0 && text.size() - lead < 4 &&
           (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    // Nothing but continuation bytes: there is no lead byte to judge by, so the text stays.
    if (lead == 0)
        return text;
    --lead;
    const auto first = static_cast<unsigned char>(text[lead]);
    // A byte that leads no sequence counts as 1 and is therefore never cut off.
    const std::size_t needed = (first & 0xE0) == 0xC0   ? 2
                               : (first & 0xF0) == 0xE0 ? 3
                               : (first & 0xF8) == 0xF0 ? 4
                                                        : 1;
    // "a" E2 82 has its lead at 1, needs 3 bytes and has 2, so "a" is left; with AC behind them
    // all three bytes stay.
    if (needed > text.size() - lead)
        text.resize(lead);
    return text;
}

std::string XmlEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned long code = 0;
        const std::size_t length = Utf8Sequence(text, at, code);
        // A malformed byte is skipped alone, so that reading resumes at the very next byte and
        // each such byte gives its own U+FFFD. A well-formed but forbidden character, such as
        // U+FFFE, is skipped whole and gives one.
        if (length == 0 || !XmlAllows(code)) {
            escaped += kReplacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        // The first byte is enough to choose by: a longer sequence starts at 0x80 or above and
        // matches none of these cases.
        switch (text[at]) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        // Kept as they are in attribute values too.
        case '\t':
            // A parser turns a literal tab or line end in an attribute into a blank, but hands on
            // a character reference as the character.
            escaped += "&#9;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        case '\n':
            escaped += "&#10;";
            break;
        default:
            escaped.append(text, at, length);
            break;
        }
        at += length;
    }
    return escaped;
}

std::string TapText(const std::string& text, TapField field)
{
    const bool name = field == TapField::Name;
    // Most text is printable ASCII, which stays as it is.
    bool plain = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // This test has to catch whatever the loop below would change; a new escape there needs
        // its character here too. Bytes from 0x80 up go the slow way because they must at least be
        // checked.
        if (byte < 0x20 || byte >= 0x7F || c == '\\' || (name && c == '#')) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    std::string safe;
    safe.reserve(text.size() + 8);
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        unsigned long code = 0;
        const std::size_t length = Utf8Sequence(text, at, code);
        if (length == 0 || code < 0x20 || code == 0x7F) {
            // A control character here is a single byte, so text[at] is all of it, as it is for a
            // malformed byte.
            std::snprintf(escape, sizeof escape, "\\x%02X",
                          static_cast<unsigned char>(text[at]));
            safe += escape;
            at += length == 0 ? 1 : length;
            continue;
        }
        // C1 controls and the two line breaks of Unicode; U+FFFE and
        // U+FFFF, which YAML does not allow.
        if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 ||
            code == 0x2029 || code == 0xFFFE || code == 0xFFFF) {
            std::snprintf(escape, sizeof escape, "\\u%04lX", code);
            safe += escape;
        } else if (code == '\\') {
            safe += "\\\\";
        } else if (name && code == '#') {
            safe += "\xEF\xBC\x83"; // U+FF03
        } else {
            safe.append(text, at, length);
        }
        at += length;
    }
    return safe;
}

std::string FixedSeconds(double seconds, int decimals)
{
    // A number too long for the buffer is cut by snprintf, not written past its end. Taking
    // negatives as 0 also avoids "-0.000" for a tiny one.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals,
                  seconds < 0 ? 0.0 : seconds);
    return text;
}

std::string CountOf(long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string SecondsText(double seconds)
{
    std::string shown = FixedSeconds(seconds, 3);
    // Stripping zeros stops at the point, so 30 goes from "30.000" over "30." to "30" and not on
    // to "3".
    while (shown.back() == '0')
        shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown;
}

namespace {

// A sample of bytes reads as UTF-16LE text: a zero in nine of ten odd places
// and in under one of ten even ones.
bool LooksLikeUtf16Le(const char* data, std::size_t size)
{
    const std::size_t pairs = size / 2;
    std::size_t evenZeros = 0;
    std::size_t oddZeros = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        evenZeros += data[2 * i] == 0 ? 1 : 0;
        oddZeros += data[2 * i + 1] == 0 ? 1 : 0;
    }
    // Integer form of the two shares. A full sample of 64 bytes has 32 pairs, so it needs at least
    // 29 zeros in odd places and at most 3 in even ones. A single pair is too little to tell.
    return pairs >= 2 && oddZeros * 10 >= pairs * 9 && evenZeros * 10 < pairs;
}

bool IsUtf8WithoutZeros(const std::string& text)
{
    unsigned long code = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Sequence(text, at, code);
        // A sequence the sample's end cuts short still counts.
        if (length == 0 && text.size() - at >= 4)
            return false;
        if (length == 0)
            break;
        if (code == 0)
            return false;
        at += length;
    }
    return true;
}

// Enough bytes to judge an encoding by, unless the log is shorter.
constexpr std::size_t kSample = 64;

} // namespace

// On true the caller writes the bytes out itself and must not Decode them as well. Held bytes
// force false, since later bytes would otherwise overtake them; an empty chunk does too, having no
// last byte to remember.
bool InputDecoder::Passes(const char* data, std::size_t size)
{
    if (encoding_ != Encoding::Bytes || !held_.empty() || size == 0 ||
        std::memchr(data, '\0', size) != nullptr)
        return false;
    lastPassed_ = data[size - 1];
    return true;
}

void InputDecoder::Decode(const char* data, std::size_t size, std::string& out)
{
    held_.append(data, size);
    // Three separate tests, not a chain: Detect may settle on bytes, and those may turn into
    // UTF-16 further on, all within one call.
    if (encoding_ == Encoding::Unknown)
        Detect(false);
    if (encoding_ == Encoding::Bytes)
        PassUntilUtf16(out, false);
    if (IsUtf16())
        DecodeUtf16(out);
}

void InputDecoder::Finish(std::string& out)
{
    if (encoding_ == Encoding::Unknown)
        Detect(true);
    if (encoding_ == Encoding::Bytes)
        PassUntilUtf16(out, true);
    if (IsUtf16()) {
        DecodeUtf16(out);
        // An odd byte or a lone surrogate at the end: a line of its own, so
        // that it ends the line before it rather than hiding its end.
        if (!held_.empty() || units_.Waiting()) {
            out += '\n';
            out += kReplacement;
        }
        held_.clear();
        units_.Clear();
    }
}

void InputDecoder::Detect(bool last)
{
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(held_[i]);
    };
    if (held_.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) ||
                              (at(0) == 0xFE && at(1) == 0xFF))) {
        // Unless what follows is UTF-8 (a log that starts with these two
        // bytes by chance).
        if (held_.size() < 2 + kSample && !last)
            return;
        // Text in UTF-16 usually shows a zero byte or malformed UTF-8 within the sample. If
        // neither is there, the two bytes stay in held_ and go out as part of the log.
        if (held_.size() > 2 && IsUtf8WithoutZeros(held_.substr(2, kSample))) {
            encoding_ = Encoding::Bytes;
            return;
        }
        encoding_ = at(0) == 0xFF ? Encoding::Utf16Le : Encoding::Utf16Be;
        held_.erase(0, 2);
        return;
    }
    // The encoding stays Unknown, so the next Decode adds to held_ and tries again.
    if (held_.size() < kSample && !last)
        return;
    if (held_.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        held_.erase(0, 3);
    // Text in UTF-16 without a mark: a zero in every other byte.
    const std::size_t sample = held_.size() < kSample ? held_.size() : kSample;
    // Big-endian text looks little-endian when read from its second byte: 00 41 00 42 gives 41 00.
    // Its first byte must then be a zero; otherwise one byte stands before UTF-16LE text, and
    // PassUntilUtf16 finds the change.
    if (LooksLikeUtf16Le(held_.data(), sample))
        encoding_ = Encoding::Utf16Le;
    else if (held_.size() > 1 && LooksLikeUtf16Le(held_.data() + 1, sample - 1))
        encoding_ = held_[0] == 0 ? Encoding::Utf16Be : Encoding::Bytes;
    else
        encoding_ = Encoding::Bytes;
}

// Passes bytes up to where UTF-16LE text starts: a zero byte (which no text
// in bytes holds) after an ASCII character, followed by more such pairs.
// That character may have passed already, as the byte it is.
void InputDecoder::PassUntilUtf16(std::string& out, bool last)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t zero = held_.find('\0', from);
        if (zero == std::string::npos)
            break;
        // The unit starts one byte before its zero. With the zero first in held_, that byte has
        // already gone out and only lastPassed_ still knows it.
        const std::size_t start = zero == 0 ? 0 : zero - 1;
        if (held_.size() - start < kSample && !last) {
            // Too few bytes yet to judge by: keep them.
            out.append(held_, 0, start);
            held_.erase(0, start);
            return;
        }
        std::string sample;
        // Puts the passed byte back in front, so that the sample's pairs line up with the units.
        if (zero == 0)
            sample += lastPassed_;
        sample.append(held_, start, kSample);
        if (LooksLikeUtf16Le(sample.data(), sample.size())) {
            // A byte order mark right before it belongs to it.
            std::size_t cut = start;
            if (cut >= 2 && held_.compare(cut - 2, 2, "\xFF\xFE") == 0)
                cut -= 2;
            out.append(held_, 0, cut);
            // Leaves held_ at a unit's start. If "\n" has passed and 00 41 00 is held, only the 00
            // goes, and 41 00 is decoded next; otherwise the character before the zero stays and
            // is decoded with it.
            held_.erase(0, zero == 0 ? 1 : start);
            encoding_ = Encoding::Utf16Le;
            return;
        }
        // A zero with no UTF-16 behind it is ordinary data; the search goes on after it.
        from = zero + 1;
    }
    if (!held_.empty())
        lastPassed_ = held_.back();
    out += held_;
    held_.clear();
}

void InputDecoder::DecodeUtf16(std::string& out)
{
    const bool little = encoding_ == Encoding::Utf16Le;
    std::size_t at = 0;
    // An odd last byte stays in held_ and becomes the first half of a unit in the next chunk.
    for (; at + 1 < held_.size(); at += 2) {
        const auto first = static_cast<unsigned char>(held_[at]);
        const auto second = static_cast<unsigned char>(held_[at + 1]);
        units_.Add(little ? first | (second << 8) : (first << 8) | second, out);
    }
    held_.erase(0, at);
}

// Held bytes are dropped, not written, so the next Decode has to begin with the first byte of the
// text that follows. The encoding is set outright, so Detect does not run again.
void InputDecoder::Restart(bool utf16)
{
    encoding_ = utf16 ? Encoding::Utf16Le : Encoding::Bytes;
    held_.clear();
    units_.Clear();
    // No byte has passed yet; a value other than zero keeps PassUntilUtf16 from counting it as a
    // zero in an even place.
    lastPassed_ = 1;
}

void Utf16Decoder::Add(unsigned long unit, std::string& out)
{
    // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    if (high_ != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
        return;
    }
    // The unit did not complete a pair, so a waiting high surrogate is written first, which keeps
    // the order.
    Finish(out);
    if (unit >= 0xD800 && unit <= 0xDBFF)
        high_ = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
        Lone(unit, out);
    else
        AppendUtf8(out, unit);
}

void Utf16Decoder::Finish(std::string& out)
{
    if (high_ != 0)
        Lone(high_, out);
    high_ = 0;
}

void Utf16Decoder::Lone(unsigned long unit, std::string& out)
{
    if (keepLone_)
        AppendUtf8(out, unit);
    else
        out += kReplacement;
}

std::string Utf16LeText(const char* data, std::size_t size)
{
    std::string text;
    text.reserve(size / 2);
    Utf16Decoder units;
    for (std::size_t at = 0; at + 1 < size; at += 2)
        units.Add(static_cast<unsigned char>(data[at]) |
                      (static_cast<unsigned char>(data[at + 1]) << 8),
                  text);
    units.Finish(text);
    if (size % 2 != 0)
        text += kReplacement;
    return text;
}

std::u16string Utf16(const std::string& utf8)
{
    std::u16string units;
    // Enough for any input: a sequence of up to three bytes gives one unit, and one of four gives
    // two.
    units.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        unsigned long code = 0;
        // Surrogates are let through so that a name decoded with keepLoneSurrogates comes back
        // unit for unit.
        const std::size_t length = Utf8Sequence(utf8, at, code, true);
        if (length == 0) {
            units += u'\xFFFD';
            at += 1;
            continue;
        }
        // The reverse of Utf16Decoder's sum: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code); // a lone surrogate too
        }
        at += length;
    }
    return units;
}

} // namespace zupsysodt::report
