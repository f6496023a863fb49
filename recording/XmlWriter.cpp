#include "recording/XmlWriter.h"

#include "platform/Format.h"
#include "platform/Trace.h"
#include "platform/WriteAll.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16LeToUtf8(const unsigned char* p, std::size_t n)
{
    std::string out;
    out.reserve(n / 2);
    std::size_t i = 0;
    while (i + 1 < n) {
        std::uint32_t u = p[i] | (p[i + 1] << 8);
        i += 2;
        if (u == 0)
            break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            std::uint32_t lo = p[i] | (p[i + 1] << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 2;
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF)
            out += '?';
        else
            AppendUtf8(out, u);
    }
    return out;
}

const char* SkipSpace(const char* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    return p;
}

std::string UniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return platform::Format("%d.%u.%llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                            static_cast<unsigned long long>(now) & 0xFFFFFFull);
}

} // namespace

CXmlWriter::CXmlWriter()
    : m_text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n")
{
}

void CXmlWriter::OpenTag(const std::string& name, const Attributes& attributes)
{
    m_text += '<';
    m_text += name;
    for (const auto& [key, value] : attributes) {
        m_text += ' ';
        m_text += key;
        m_text += "=\"";
        m_text += xmldoc::EncodeText(value, true);
        m_text += '"';
    }
}

void CXmlWriter::StartTag(const std::string& name, const Attributes& attributes)
{
    OpenTag(name, attributes);
    m_text += ">\r\n";
}

void CXmlWriter::EmptyTag(const std::string& name, const Attributes& attributes)
{
    OpenTag(name, attributes);
    m_text += "/>\r\n";
}

void CXmlWriter::EndTag(const std::string& name)
{
    m_text += "</";
    m_text += name;
    m_text += ">\r\n";
}

void CXmlWriter::Element(const std::string& name, const std::string& content, const Attributes& attributes)
{
    if (content.empty()) {
        EmptyTag(name, attributes);
        return;
    }
    OpenTag(name, attributes);
    m_text += '>';
    m_text += xmldoc::EncodeText(content, false);
    EndTag(name);
}

namespace xmldoc {

std::string Latin1ToUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
        AppendUtf8(out, c);
    return out;
}

namespace {

// The code point of the well-formed UTF-8 sequence at p[i], its length in n; false for a
// broken, overlong or surrogate sequence and for one beyond U+10FFFF.
bool DecodeUtf8At(const unsigned char* p, std::size_t size, std::size_t i, std::uint32_t& cp, std::size_t& n)
{
    const unsigned char c = p[i];
    if (c < 0x80) {
        cp = c;
        n = 1;
        return true;
    }
    std::uint32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (size - i < n)
        return false;
    for (std::size_t k = 1; k < n; ++k) {
        if ((p[i + k] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// What XML 1.0 does not allow in a document, written or referenced: EncodeText replaces it.
bool IsForbidden(std::uint32_t cp)
{
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

} // namespace

std::string EncodeText(const std::string& text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        std::uint32_t cp = 0;
        std::size_t n = 1;
        if (!DecodeUtf8At(p, size, i, cp, n)) {
            out += '?';
            ++i;
            continue;
        }
        i += n;
        // A character XML 1.0 forbids (a control pasted into a text) would make the whole
        // document unreadable to a strict reader: the replacement character shows where it was.
        if (IsForbidden(cp))
            cp = 0xFFFD;
        switch (cp) {
        case '<': out += "&lt;"; break;
        case '&': out += "&amp;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += attribute ? "&apos;" : "'"; break;
        case '"': out += attribute ? "&quot;" : "\""; break;
        // A strict reader turns these into spaces in an attribute value, but not as references;
        // it reads a raw CR anywhere as a line feed.
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        default:
            // The declared 8-bit encoding holds up to U+00FF; a reference carries the rest.
            if (cp <= 0xFF)
                out += static_cast<char>(cp);
            else
                out += platform::Format("&#%u;", static_cast<unsigned>(cp));
            break;
        }
    }
    return out;
}

std::string WhyNotCarried(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t cp = 0;
    std::size_t n = 1;
    for (std::size_t i = 0; i < text.size(); i += n) {
        if (!DecodeUtf8At(p, text.size(), i, cp, n))
            return "it holds bytes that are not UTF-8 text";
        if (IsForbidden(cp))
            return cp < 0x20 ? platform::Format("it holds the control character U+%04X", static_cast<unsigned>(cp))
                             : platform::Format("it holds the character U+%04X", static_cast<unsigned>(cp));
    }
    return {};
}

namespace {

// The text with each byte that is not UTF-8 put as broken(byte) puts it and each character
// XML 1.0 does not allow as forbidden(code point) does; whether there was any in *any.
template <class Broken, class Forbidden>
std::string Uncarried(const std::string& text, Broken broken, Forbidden forbidden, bool* any = nullptr)
{
    std::string out;
    out.reserve(text.size());
    bool found = false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t cp = 0;
    std::size_t n = 1;
    for (std::size_t i = 0; i < text.size(); i += n) {
        if (!DecodeUtf8At(p, text.size(), i, cp, n)) {
            n = 1;
            out += broken(p[i]);
            found = true;
        } else if (IsForbidden(cp)) {
            out += forbidden(cp);
            found = true;
        } else {
            out.append(text, i, n);
        }
    }
    if (any)
        *any = found;
    return out;
}

} // namespace

std::string Carried(const std::string& text, bool* replaced)
{
    return Uncarried(
        text, [](unsigned char) { return "?"; }, [](std::uint32_t) { return "\xEF\xBF\xBD"; }, replaced);
}

std::string ShowUncarried(const std::string& text)
{
    return Uncarried(
        text, [](unsigned char c) { return platform::Format("<0x%02X>", static_cast<unsigned>(c)); },
        [](std::uint32_t cp) { return platform::Format("<U+%04X>", static_cast<unsigned>(cp)); });
}

bool IsValidUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t cp = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += n)
        if (!DecodeUtf8At(p, text.size(), i, cp, n))
            return false;
    return true;
}

namespace {

// The encoding the text's XML declaration names, lower-cased; empty when it has no
// declaration or its declaration names none.
std::string DeclaredEncoding(const std::string& text)
{
    if (text.rfind("<?xml", 0) != 0 || text.size() < 6 || !std::isspace(static_cast<unsigned char>(text[5])))
        return {};
    const std::string decl = text.substr(0, text.find("?>"));
    const std::size_t key = decl.find("encoding");
    if (key == std::string::npos)
        return {};
    std::size_t at = decl.find_first_not_of(" \t\r\n", key + 8);
    if (at == std::string::npos || decl[at] != '=')
        return {};
    at = decl.find_first_not_of(" \t\r\n", at + 1);
    if (at == std::string::npos || (decl[at] != '"' && decl[at] != '\''))
        return {};
    const std::size_t end = decl.find(decl[at], at + 1);
    if (end == std::string::npos)
        return {};
    std::string name = decl.substr(at + 1, end - at - 1);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name given but empty is no UTF-8 claim.
    return name.empty() ? std::string("?") : name;
}

} // namespace

std::string DecodeFileBytes(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return Utf16LeToUtf8(p + 2, bytes.size() - 2);
    const bool bom = bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
    std::string text = bytes.substr(0, bytes.find('\0'));
    if (bom)
        text.erase(0, 3);
    // Another tool's UTF-8 document is taken as it is, also when it names no encoding (XML's
    // default); one that only claims or defaults to UTF-8 is read as the 8-bit text it must
    // then be, so no byte of it is lost.
    const std::string declared = bom ? std::string() : DeclaredEncoding(text);
    if ((declared.empty() || declared == "utf-8") && IsValidUtf8(text))
        return text;
    return Latin1ToUtf8(text);
}

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string* error)
{
    // A file that cannot be opened is the caller's to report (a missing marker file is
    // normal); a refusal names its reason here.
    auto fail = [&](const std::string& why, bool trace = true) {
        if (trace)
            TRACE("xmldoc::ReadFileBytes - \"%s\": %s\n", path.c_str(), why.c_str());
        if (error)
            *error = why;
        return false;
    };
    // Not blocking, so that a FIFO put in a document's place cannot hold the open; the
    // descriptor itself is then checked, whatever a link pointed to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno), false);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file");
    if (st.st_size > kMaxDocumentBytes)
        return fail(platform::Format("larger than %lld MB", static_cast<long long>(kMaxDocumentBytes >> 20)));
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::strerror(errno));
        }
        if (n == 0)
            return true;
        // A file growing while it is read is still held to the cap.
        if (bytes.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxDocumentBytes))
            return fail(platform::Format("larger than %lld MB", static_cast<long long>(kMaxDocumentBytes >> 20)));
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

namespace {

// "<document>.<pid>.<count>.<hex>.tmp", as ReplaceFile names its temporary files: the pid
// when the name is one of ours, else 0.
long OwnerOfTempName(const std::string& name, const std::string& document)
{
    const std::string tail = ".tmp";
    if (name.size() <= document.size() + 1 + tail.size() || name.compare(0, document.size(), document) != 0 ||
        name[document.size()] != '.' || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string middle = name.substr(document.size() + 1, name.size() - document.size() - 1 - tail.size());
    long pid = 0;
    int part = 0;
    std::size_t digits = 0;
    for (char c : middle) {
        if (c == '.') {
            if (digits == 0 || ++part > 2)
                return 0;
            digits = 0;
            continue;
        }
        const bool hex = std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c));
        if (part < 2 ? !std::isdigit(static_cast<unsigned char>(c)) : !hex)
            return 0;
        if (part == 0 && pid < 100000000)
            pid = pid * 10 + (c - '0');
        ++digits;
    }
    return part == 2 && digits > 0 ? pid : 0;
}

} // namespace

int RemoveStaleTempFiles(const std::filesystem::path& folder, const std::vector<std::string>& documents)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec)
        return 0;
    const long self = static_cast<long>(::getpid());
    const auto now = fs::file_time_type::clock::now();
    int removed = 0;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        long pid = 0;
        for (const std::string& document : documents)
            if (!document.empty() && (pid = OwnerOfTempName(name, document)) != 0)
                break;
        if (pid == 0 || !entry.is_regular_file(ec) || entry.is_symlink(ec))
            continue;
        // A rewrite still under way belongs to a live process (this one included, whose
        // rewrites always clean up after themselves); one older than any rewrite takes is
        // stale whoever wrote it (pids are not comparable across machines sharing a folder).
        const bool ownerGone = pid != self && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        const auto written = entry.last_write_time(ec);
        const bool old = !ec && now - written > std::chrono::minutes(10);
        if (!ownerGone && !old)
            continue;
        if (::unlink(entry.path().c_str()) == 0) {
            TRACE("xmldoc::RemoveStaleTempFiles - removed \"%s\"\n", entry.path().c_str());
            ++removed;
        }
    }
    return removed;
}

bool MoveAside(const std::filesystem::path& path, const std::filesystem::path& aside)
{
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename: checked, then renamed.
        struct stat taken;
        if (::lstat(aside.c_str(), &taken) == 0)
            err = EEXIST;
        else if (::rename(path.c_str(), aside.c_str()) == 0)
            return true;
        else
            err = errno;
    }
    struct stat st;
    if (err == ENOENT && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    TRACE("xmldoc::MoveAside - \"%s\" to \"%s\": %s\n", path.c_str(), aside.c_str(), std::strerror(err));
    return false;
}

bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes, int* error, const Landing& landing)
{
    int ignored = 0;
    int& err = error ? *error : ignored;
    err = 0;
    const std::string name = path.filename().string();
    if (name.empty()) {
        TRACE("xmldoc::ReplaceFile - no file name in \"%s\"\n", path.c_str());
        err = EINVAL;
        return false;
    }
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";

    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / (name + "." + UniqueSuffix() + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        err = errno;
        TRACE("xmldoc::ReplaceFile - cannot create a temporary file beside \"%s\": %s\n",
              path.c_str(), std::strerror(err));
        return false;
    }
    // The new file keeps the permissions of the one it replaces.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 07777);

    const char* failed = nullptr;
    if (!platform::WriteAll(fd, bytes.data(), bytes.size()))
        failed = "write";
    else if (::fsync(fd) != 0)
        failed = "flush";
    if (failed)
        err = errno;
    if (::close(fd) != 0 && !failed) {
        failed = "close";
        err = errno;
    }
    if (!failed) {
        bool tried = false;
        int renameError = 0;
        const auto put = [&] {
            tried = true;
            if (::rename(temp.c_str(), path.c_str()) == 0)
                return true;
            renameError = errno;
            return false;
        };
        if (!(landing ? landing(put) : put())) {
            failed = tried ? "rename" : "landing";
            err = tried ? renameError : ECANCELED;
        }
    }
    if (failed) {
        ::unlink(temp.c_str());
        TRACE("xmldoc::ReplaceFile - %s of \"%s\" failed: %s\n", failed, path.c_str(), std::strerror(err));
        return false;
    }
    // Make the rename itself durable; the file is in place either way.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    err = 0;
    return true;
}

ParseStatus Parse(const std::string& text, pugi::xml_document& doc, std::string& error)
{
    // Content and attribute values exactly as written: no line-end or white-space folding.
    const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single;
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (result.status == pugi::status_no_document_element || (result && !doc.document_element())) {
        error = "no XML element in it";
        return ParseStatus::NoRoot;
    }
    if (!result) {
        // A file cut short fails at its last byte or inside a tag never closed.
        const std::size_t lastTag = text.rfind('<');
        const bool cut = static_cast<std::size_t>(result.offset) + 1 >= text.size() ||
                         (lastTag != std::string::npos && text.find('>', lastTag) == std::string::npos);
        error = cut ? std::string("cut short: its text ends part-way through the document")
                    : platform::Format("not well-formed XML (%s at offset %lld)", result.description(),
                                       static_cast<long long>(result.offset));
        return ParseStatus::Malformed;
    }
    return ParseStatus::Ok;
}

pugi::xml_node FindNext(pugi::xml_node parent, pugi::xml_node& cursor, const char* name)
{
    for (pugi::xml_node n = cursor ? cursor.next_sibling() : parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element && std::strcmp(n.name(), name) == 0) {
            cursor = n;
            return n;
        }
    }
    return {};
}

std::string Content(pugi::xml_node element)
{
    std::string text;
    for (pugi::xml_node n = element.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element)
            return {};
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            text += n.value();
    }
    return text;
}

std::int32_t ParseInt32(const char* text)
{
    if (!text)
        return 0;
    const char* p = SkipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 0x80000000LL)
            value = 0x80000000LL;
    }
    if (negative)
        return static_cast<std::int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

std::uint32_t ParseUInt32(const char* text)
{
    if (!text)
        return 0;
    const char* p = SkipSpace(text);
    if (*p == '-')
        return static_cast<std::uint32_t>(ParseInt32(p));
    if (*p == '+')
        ++p;
    unsigned long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull;
    }
    return static_cast<std::uint32_t>(value);
}

double ParseNumber(const char* text)
{
    if (!text)
        return 0;
    const char* p = SkipSpace(text);
    const char* q = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!((*q >= '0' && *q <= '9') || *q == '.'))
        return 0;   // no "inf", "nan" or words
    double v = platform::ParseDouble(p);
    return std::isfinite(v) ? v : 0;
}

} // namespace xmldoc
