#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reads a stored state in the one form the plug-in has ever written, and nothing else: the
// framework's binary frame (magic number, little-endian text length) around one line of XML,
//     <?xml version="1.0" encoding="UTF-8"?> <Root><PARAM id="..." value="..."/>...</Root>
// Tolerated beside that: whitespace between tags and inside them, no XML declaration, either
// quote around attribute values, the five predefined entities in them, and bytes after the
// framed text (the frame's terminating zero). Anything else refuses the whole state: comments,
// processing instructions, a DOCTYPE, CDATA, other entities or character references, text or
// other elements or attributes, a tag out of place, invalid UTF-8, a zero byte in the text, a
// text longer than its frame.
// One pass without recursion: no input can exhaust a stack, and foreign markup never reaches an
// XML parser.
class StoredStateParser
{
public:
    struct StoredValue
    {
        std::string id;
        std::string value;
    };

    struct Result
    {
        std::vector<StoredValue> values; // in stored order
        std::string refusal;             // why the state was refused; empty when it was read

        bool isAccepted() const noexcept { return refusal.empty(); }
    };

    static constexpr unsigned int magicNumber = 0x21324356; // "VC2!" in little-endian order

    // Reads data, a state blob of size bytes, whose XML root element must be named rootTag.
    static Result parse(const void* data, size_t size, std::string_view rootTag);

private:
    explicit StoredStateParser(std::string_view text);

    // Each reader advances over what it read and returns false, with refusal set, on anything
    // outside the form.
    bool readDocument(std::string_view rootTag);
    bool readParameter();
    bool readAttributeValue(std::string& value);
    bool readName(std::string_view& name);
    bool expect(std::string_view literal, const char* refusalText);
    bool refuse(std::string text);
    bool startsWith(std::string_view literal) const noexcept;
    // Skips spaces, tabs and line ends; true when it skipped any.
    bool skipWhitespace() noexcept;

    std::string_view text;
    size_t position = 0;
    Result result;
};
