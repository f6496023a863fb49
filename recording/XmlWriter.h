#pragma once
// The program's small XML documents (survey document, marker file, layback file): written as
// 8-bit text declared ISO-8859-1, one element per line, no indentation, CR LF line ends, and
// "<name/>" for an element without content. Characters beyond Latin-1 are written as numeric
// character references. Read leniently through pugixml.
#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CXmlWriter {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    // Starts the text with the XML declaration line.
    CXmlWriter();

    void StartTag(const std::string& name, const Attributes& attributes = {});
    void EmptyTag(const std::string& name, const Attributes& attributes = {});
    void EndTag(const std::string& name);
    // Start tag, content and end tag on one line; an empty content gives "<name/>".
    void Element(const std::string& name, const std::string& content, const Attributes& attributes = {});

    // The document's bytes: Latin-1, with "&#NNNN;" for every character beyond it.
    const std::string& GetText() const { return m_text; }

private:
    void OpenTag(const std::string& name, const Attributes& attributes);
    std::string m_text;
};

namespace xmldoc {

std::string Latin1ToUtf8(const std::string& bytes);
// UTF-8 text as a document holds it: markup characters as entities (quotes too in an attribute
// value, and TAB and LF there as references; CR as a reference everywhere), Latin-1 characters as their bytes, every
// other character as a numeric character reference. A character XML 1.0 does not allow (a
// control other than TAB, LF and CR, U+FFFE, U+FFFF) becomes U+FFFD; broken UTF-8 becomes '?'.
std::string EncodeText(const std::string& text, bool attribute);
bool IsValidUtf8(const std::string& text);
// Why EncodeText would not write the text as it is, so that a document read back holds
// another text ("it holds the control character U+0001"); empty when it writes it as it is.
std::string WhyNotCarried(const std::string& text);
// The text in UTF-8 with what EncodeText would not write as it is replaced as EncodeText
// replaces it (a character XML 1.0 does not allow by U+FFFD, a byte that is not UTF-8, a
// surrogate's among them, by '?'): for a writer of XML of its own. replaced: whether any was.
std::string Carried(const std::string& text, bool* replaced = nullptr);
// The text for a message, with what EncodeText would not write as it is shown as "<U+0001>"
// (a character) or "<0xFF>" (a byte that is not UTF-8).
std::string ShowUncarried(const std::string& text);

// The text of a document file as the program holds it (UTF-8): FF FE starts UTF-16LE text;
// anything else is taken up to the first NUL byte, as UTF-8 when it is valid UTF-8 and starts
// with EF BB BF, or declares UTF-8, or declares no encoding; else as 8-bit (Latin-1) text.
std::string DecodeFileBytes(const std::string& bytes);

// Documents are small; a larger file is refused rather than read into memory.
constexpr long long kMaxDocumentBytes = 64ll << 20;

// Reads a whole document file. Only a regular file of at most kMaxDocumentBytes is read:
// anything else (a device, a FIFO, a folder, a link to one) is refused without blocking.
// On failure the reason goes to the trace and, when asked for, to error.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string* error = nullptr);

// Replaces the file whole: the bytes go to a temporary file beside it, are flushed to disk
// and the temporary file is renamed over the target, so a failure at any point leaves the
// old file as it was. False (after a trace line) when anything fails, with the system's
// error where it failed in *error when given.
// A landing, when given, puts the flushed file in place: it runs put (the rename) in an order
// of its own and answers what put answered, or refuses the file without running put (then
// *error is ECANCELED). The flush stays outside it.
using Landing = std::function<bool(const std::function<bool()>& put)>;
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes, int* error = nullptr,
                 const Landing& landing = {});
// The most bytes the temporary file's name adds to the name of the file replaced:
// ".<pid>.<count>.<hex>.tmp", each number at its widest (ten, ten and six digits).
inline constexpr std::size_t kTempNameExtraBytes = 1 + 10 + 1 + 10 + 1 + 6 + 4;

// Renames a file to a free name in the same folder, never over another file. True when
// nothing is left at path afterwards: renamed, or there was nothing there to rename.
bool MoveAside(const std::filesystem::path& path, const std::filesystem::path& aside);

// Removes the temporary files that ReplaceFile left beside the named documents in folder
// when a rewrite was cut short (the program was killed): those of a process no longer
// running, and any older than ten minutes. Returns how many were removed.
int RemoveStaleTempFiles(const std::filesystem::path& folder, const std::vector<std::string>& documents);

enum class ParseStatus { Ok, Malformed, NoRoot };
// Parses decoded text; when it is not Ok, error says why in words for the operator (a text
// cut short is told as such).
ParseStatus Parse(const std::string& text, pugi::xml_document& doc, std::string& error);

// Ordered child search: the next element child of parent named name after cursor (from the
// first child when cursor is empty). When found, cursor moves to it.
pugi::xml_node FindNext(pugi::xml_node parent, pugi::xml_node& cursor, const char* name);

// An element's content: its text and CDATA as they stand; empty when it has child elements.
std::string Content(pugi::xml_node element);

// Leading decimal numbers of a text, as the files have always been read: leading white space
// skipped, text without a number gives 0.
std::int32_t ParseInt32(const char* text);     // saturates at the int32 limits
std::uint32_t ParseUInt32(const char* text);   // saturates at 4294967295; "-n" wraps as int32
double ParseNumber(const char* text);          // not finite gives 0

} // namespace xmldoc
