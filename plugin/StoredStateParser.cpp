/*
 * Checks a stored state blob and pulls the parameter id and value pairs out of it. parse first
 * checks the 8-byte frame: a magic number, then a little-endian text length. It then checks that
 * the framed text is well-formed UTF-8 with no zero bytes, builds a parser over that text and runs
 * readDocument. The readers share one cursor, position, which each advances past what it consumed,
 * and one Result. The first refusal recorded wins, and a refused document keeps no values. Byte
 * offsets in refusals count from the start of the blob, so frameBytes is added to positions within
 * the text.
 */
#include "StoredStateParser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace
{
// The frame is two 32-bit little-endian words: the magic number, then the length of the text that
// follows them.
constexpr size_t frameBytes = 8;
// Skipped only when it matches byte for byte at the very start; any other declaration reaches
// readName as '?' and is refused there.
constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view parameterTag = "PARAM";
constexpr std::string_view idAttribute = "id";
constexpr std::string_view valueAttribute = "value";

// Byte 0 is the least significant, so the bytes 01 02 00 00 give 0x0201, which is 513; the caller
// must supply four readable bytes.
uint32_t readLittleEndian(const unsigned char* bytes) noexcept
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8)
           | (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The well-formed UTF-8 sequences by their first byte: how many bytes they have and the range of
// the second byte (the others are 0x80-0xbf). The narrow ranges exclude overlong forms,
// surrogates and code points above U+10FFFF.
struct Utf8Sequence
{
    unsigned char firstLow, firstHigh;
    size_t length;
    unsigned char secondLow, secondHigh;
};
constexpr std::array<Utf8Sequence, 8> utf8Sequences{{{0xc2, 0xdf, 2, 0x80, 0xbf},
                                                     {0xe0, 0xe0, 3, 0xa0, 0xbf},
                                                     {0xe1, 0xec, 3, 0x80, 0xbf},
                                                     {0xed, 0xed, 3, 0x80, 0x9f},
                                                     {0xee, 0xef, 3, 0x80, 0xbf},
                                                     {0xf0, 0xf0, 4, 0x90, 0xbf},
                                                     {0xf1, 0xf3, 4, 0x80, 0xbf},
                                                     {0xf4, 0xf4, 4, 0x80, 0x8f}}};

// The offset of the first byte that is zero or not part of well-formed UTF-8; text.size() when
// there is none.
size_t findInvalidUtf8(std::string_view text) noexcept
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto first = static_cast<unsigned char>(text[i]);
        // A zero byte counts as invalid here although UTF-8 itself allows it.
        if (first == 0)
            return i;
        if (first < 0x80)
        {
            ++i;
            continue;
        }
        // Finds the row whose first-byte range holds this byte; a byte in no row's range, or a
        // sequence cut off by the end of the text, stops the scan at this offset.
        const auto* sequence = std::find_if(utf8Sequences.begin(), utf8Sequences.end(), [first](const auto& s) {
            return first >= s.firstLow && first <= s.firstHigh;
        });
        if (sequence == utf8Sequences.end() || text.size() - i < sequence->length)
            return i;
        // Only the second byte has the row's narrow range: for 0xe0 0x80 0x80 the second byte is
        // below that row's 0xa0, so the offset of 0xe0 is returned.
        for (size_t k = 1; k < sequence->length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            const unsigned char low = k == 1 ? sequence->secondLow : 0x80;
            const unsigned char high = k == 1 ? sequence->secondHigh : 0xbf;
            if (next < low || next > high)
                return i;
        }
        i += sequence->length;
    }
    return text.size();
}

// Names are limited to these ASCII characters, and any of them may come first; a name ends at the
// first other byte.
bool isNameCharacter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == '.' || c == ':';
}
} // namespace

StoredStateParser::StoredStateParser(std::string_view textToRead) : text(textToRead)
{
}

StoredStateParser::Result StoredStateParser::parse(const void* data, size_t size, std::string_view rootTag)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    Result refused;
    // A blob of exactly frameBytes, a frame with nothing after it, is refused as well.
    if (bytes == nullptr || size <= frameBytes)
    {
        refused.refusal = "shorter than its frame";
        return refused;
    }
    if (readLittleEndian(bytes) != magicNumber)
    {
        refused.refusal = "not an XML state";
        return refused;
    }
    const size_t length = readLittleEndian(bytes + 4);
    // size exceeds frameBytes here, so size - frameBytes cannot wrap; bytes past length, such as a
    // terminating zero, stay outside the parsed text.
    if (length > size - frameBytes)
    {
        refused.refusal = "text longer than the data holding it";
        return refused;
    }

    // The parser's text is a view into the caller's buffer, so data must stay valid through the
    // parse; the values are copied out into their own strings.
    StoredStateParser parser(std::string_view(reinterpret_cast<const char*>(bytes + frameBytes), length));
    if (const size_t invalid = findInvalidUtf8(parser.text); invalid != parser.text.size())
    {
        // A bad byte at text offset 5, for example, is reported as byte 13.
        refused.refusal = "not UTF-8 text (byte " + std::to_string(frameBytes + invalid) + ")";
        return refused;
    }
    // Values read before a refusal are dropped, so a refused result holds no values and carries
    // the first reason given.
    if (!parser.readDocument(rootTag))
        parser.result.values.clear();
    return std::move(parser.result);
}

bool StoredStateParser::readDocument(std::string_view rootTag)
{
    // Expects, in order: an optional declaration, a root start tag with no attributes, then either
    // a self-closing root or PARAM elements up to an end tag, then only whitespace; "<Root/>" is
    // accepted with no values.
    if (startsWith(xmlDeclaration))
        position += xmlDeclaration.size();
    skipWhitespace();
    std::string_view name;
    if (!expect("<", "no root element") || !readName(name))
        return false;
    if (name != rootTag)
        return refuse("a foreign root element <" + std::string(name) + ">");
    skipWhitespace();
    if (startsWith("/>"))
        position += 2;
    else
    {
        if (!expect(">", "attributes or text in the root's start tag"))
            return false;
        for (;;)
        {
            skipWhitespace();
            // Any end tag stops the loop; its name is checked against rootTag below, so a stray
            // "</PARAM>" inside the root is refused there.
            if (startsWith("</"))
                break;
            if (!readParameter())
                return false;
        }
        position += 2;
        std::string_view closing;
        if (!readName(closing) || closing != rootTag)
            return refuse("the root element closed by another tag");
        skipWhitespace();
        if (!expect(">", "a damaged end tag"))
            return false;
    }
    skipWhitespace();
    // text ends at the frame's length, so bytes after it in the blob never reach this check.
    if (position != text.size())
        return refuse("content after the root element");
    return true;
}

bool StoredStateParser::readParameter()
{
    // Anything but a parameter element here (a comment, a processing instruction, a DOCTYPE,
    // CDATA, text, another element) is outside the form.
    std::string_view name;
    if (!expect("<", "text inside the root element") || !readName(name) || name != parameterTag)
        return refuse("markup other than a PARAM element at byte " + std::to_string(frameBytes + position));

    StoredValue stored;
    bool hasId = false, hasValue = false;
    // Each turn reads one attribute or the closing "/>"; a PARAM element must be self-closing, so
    // "<PARAM ...>" ends in a refusal.
    for (;;)
    {
        // An attribute must follow whitespace: in id="a"value="b" nothing separates the second
        // attribute, so the element is refused.
        const bool separated = skipWhitespace();
        if (startsWith("/>"))
        {
            position += 2;
            break;
        }
        std::string_view attribute;
        if (!separated || !readName(attribute))
            return refuse("a damaged PARAM element at byte " + std::to_string(frameBytes + position));
        // seen points at the flag of a known attribute; an unknown name, or a second id or value,
        // is refused.
        bool* seen = attribute == idAttribute ? &hasId : attribute == valueAttribute ? &hasValue : nullptr;
        if (seen == nullptr || *seen)
            return refuse("an unexpected attribute \"" + std::string(attribute) + "\" in a PARAM element");
        *seen = true;
        skipWhitespace();
        if (!expect("=", "an attribute without a value"))
            return false;
        skipWhitespace();
        // Each target string starts empty and is filled once, since duplicates were refused above.
        if (!readAttributeValue(attribute == idAttribute ? stored.id : stored.value))
            return false;
    }
    if (!hasId || !hasValue)
        return refuse("a PARAM element without an id or a value");
    result.values.push_back(std::move(stored));
    return true;
}

bool StoredStateParser::readAttributeValue(std::string& value)
{
    static constexpr std::array<std::pair<std::string_view, char>, 5> entities{
        {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    if (position >= text.size() || (text[position] != '"' && text[position] != '\''))
        return refuse("an attribute value without quotes");
    // Either quote may open the value, and only the same quote ends it, so 'a"b' keeps its double
    // quote.
    const char quote = text[position++];
    while (position < text.size() && text[position] != quote)
    {
        const char c = text[position];
        if (c == '&')
        {
            // Only the five listed entities are matched, by prefix at the '&'; a numeric reference
            // such as &#65; matches none and is refused.
            const auto* entity = std::find_if(entities.begin(), entities.end(),
                                              [this](const auto& e) { return startsWith(e.first); });
            if (entity == entities.end())
                return refuse("an entity or character reference other than the predefined ones");
            value += entity->second;
            position += entity->first.size();
            continue;
        }
        // The cast keeps bytes of 0x80 and above, already checked as UTF-8, from counting as
        // control characters when char is signed; tabs and line ends inside values are refused.
        if (c == '<' || static_cast<unsigned char>(c) < 0x20)
            return refuse("a character not allowed in an attribute value");
        value += c;
        ++position;
    }
    // Reaching the end of the text without the closing quote fails here.
    return expect(std::string_view(&quote, 1), "an attribute value without its closing quote");
}

bool StoredStateParser::readName(std::string_view& name)
{
    const size_t start = position;
    while (position < text.size() && isNameCharacter(text[position]))
        ++position;
    // A name cannot begin with '!' or '?', so comments, DOCTYPE, CDATA and processing instructions
    // get this refusal; the broader one readParameter then gives is dropped by refuse.
    if (position == start && start < text.size() && (text[start] == '!' || text[start] == '?'))
        return refuse("a comment, declaration or processing instruction at byte " + std::to_string(frameBytes + start));
    if (position == start)
        return refuse("markup without a name at byte " + std::to_string(frameBytes + start));
    // The name is a view into text, valid as long as the parsed buffer.
    name = text.substr(start, position - start);
    return true;
}

bool StoredStateParser::expect(std::string_view literal, const char* refusalText)
{
    if (!startsWith(literal))
        return refuse(std::string(refusalText) + " at byte " + std::to_string(frameBytes + position));
    position += literal.size();
    return true;
}

bool StoredStateParser::refuse(std::string refusalText)
{
    // Keeps only the first reason, so when a nested reader has already refused, a caller's broader
    // refusal is dropped; it always returns false so callers can return its result.
    if (result.refusal.empty())
        result.refusal = std::move(refusalText);
    return false;
}

bool StoredStateParser::startsWith(std::string_view literal) const noexcept
{
    // Every advance of position follows a bounds check or a matched literal, so position stays
    // within text.size() and substr cannot throw; near the end the second substr comes out short
    // and the comparison is false.
    return text.substr(position).substr(0, literal.size()) == literal;
}

bool StoredStateParser::skipWhitespace() noexcept
{
    const size_t start = position;
    // Only XML's four whitespace characters are skipped; the return value tells readParameter
    // whether an attribute was separated from what came before.
    while (position < text.size()
           && (text[position] == ' ' || text[position] == '\t' || text[position] == '\r' || text[position] == '\n'))
        ++position;
    return position != start;
}
