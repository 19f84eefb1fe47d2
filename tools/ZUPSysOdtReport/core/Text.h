// Text of a report: UTF-8 checked and escaped for XML and for TAP, and logs
// in UTF-16 turned into UTF-8.
#ifndef ZUPSYSODTREPORT_TEXT_H
#define ZUPSYSODTREPORT_TEXT_H

#include <cstddef>
#include <string>

namespace zupsysodt::report {

// The length of the UTF-8 sequence at text[at] and the character it
// encodes, or 0 when it is not a well-formed sequence of a Unicode scalar
// (with surrogates, a surrogate's three bytes count too).
std::size_t Utf8Sequence(const std::string& text, std::size_t at,
                         unsigned long& code, bool surrogates = false);

// Appends the character's UTF-8 bytes (a surrogate's three too).
void AppendUtf8(std::string& out, unsigned long code);

// Without a UTF-8 sequence that the end of text cuts short (a message the
// library cut to the line's width).
std::string WithoutCutCharacter(std::string text);

// Text made safe for XML 1.0: markup characters escaped; bytes that are not
// UTF-8, and characters XML forbids, replaced with U+FFFD.
std::string XmlEscape(const std::string& text);

// Where text goes in a TAP stream.
enum class TapField { Name, Comment };

// Text made safe for one TAP line, for every consumer: valid UTF-8, no
// character that any of them takes as a line break, nothing cut. Control
// characters and bytes that are not UTF-8 become \xHH, C1 controls,
// U+2028/U+2029 and U+FFFE/U+FFFF (which YAML refuses) \uHHHH, and a
// backslash \\, so that every escape can be
// told from the text. In a name, "#" (a directive to some consumers even
// when escaped) becomes U+FF03, the fullwidth number sign.
std::string TapText(const std::string& text, TapField field);

// Seconds with a fixed number of decimals ("1.500"); a negative time as 0.
std::string FixedSeconds(double seconds, int decimals);
// Seconds as a person writes them: "30", "0.5", "1.25".
std::string SecondsText(double seconds);
// A count and its noun: "1 check", "2 checks".
std::string CountOf(long n, const char* one, const char* many);

// UTF-8 as UTF-16 units: each byte that starts no well-formed sequence
// (Utf8Sequence) becomes U+FFFD; a surrogate's three bytes stay that
// surrogate.
std::u16string Utf16(const std::string& utf8);

// UTF-16 units to UTF-8 as they come, the one decoder of them: a pair of
// surrogates is its character; a lone surrogate becomes U+FFFD, or with
// keepLoneSurrogates its own three bytes (Windows' names may hold one, and
// Utf16 gives it back).
class Utf16Decoder
{
  public:
    explicit Utf16Decoder(bool keepLoneSurrogates = false)
        : keepLone_(keepLoneSurrogates)
    {
    }
    void Add(unsigned long unit, std::string& out);
    // Whether a high surrogate waits for the next unit.
    bool Waiting() const { return high_ != 0; }
    // The end of the units: a high surrogate still waiting is lone.
    void Finish(std::string& out);
    // Forgets a waiting high surrogate.
    void Clear() { high_ = 0; }

  private:
    void Lone(unsigned long unit, std::string& out);

    bool keepLone_;
    unsigned long high_ = 0; // a high surrogate waiting for its pair
};

// UTF-16LE units as UTF-8; a lone surrogate, or a last odd byte, becomes
// U+FFFD.
std::string Utf16LeText(const char* data, std::size_t size);

// Turns a log's bytes into UTF-8 as they come. A log that starts with a
// UTF-16 byte order mark, or whose first bytes have a zero in every other
// place (what Windows PowerShell 5.1's ">" writes), is UTF-16 and decoded;
// a UTF-8 byte order mark is dropped; any other log passes as it is. A log
// can change encoding where something appended to it (">>", Add-Content): a
// zero byte that starts UTF-16LE text in a part in bytes starts a UTF-16
// one, and the converter restarts the decoder after each check in that
// check's encoding.
class InputDecoder
{
  public:
    // Whether the text so far came from UTF-16.
    bool IsUtf16() const
    {
        return encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be;
    }
    // Whether the bytes pass as they are, with no need to Decode them: a
    // log in bytes, and none of them a zero that may start UTF-16.
    bool Passes(const char* data, std::size_t size);
    // Appends the UTF-8 text of the bytes to out.
    void Decode(const char* data, std::size_t size, std::string& out);
    // Ends the text: what is still held goes out.
    void Finish(std::string& out);
    // Text that follows in bytes, or in UTF-16LE from its first byte on.
    void Restart(bool utf16);

  private:
    enum class Encoding { Unknown, Bytes, Utf16Le, Utf16Be };
    void Detect(bool last);
    void PassUntilUtf16(std::string& out, bool last);
    void DecodeUtf16(std::string& out);

    Encoding encoding_ = Encoding::Unknown;
    std::string held_; // bytes not yet decoded
    Utf16Decoder units_;
    char lastPassed_ = 1; // the last byte passed as it is
};

} // namespace zupsysodt::report

#endif
