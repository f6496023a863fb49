#include "data/FileRotator.h"

#include "platform/Format.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

CFileRotator::~CFileRotator()
{
    Close();
}

void CFileRotator::Init(int maxSize, const std::string& fileName, int maxFiles)
{
    m_maxSize = maxSize;
    m_fileName = fileName;
    m_maxFiles = maxFiles;
    // The extension is looked for in the last path component only, so that a dot in a
    // folder name never sends rotated files elsewhere.
    const std::size_t slash = fileName.find_last_of("/\\");
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        m_baseName = fileName.substr(0, dot);
        m_extension = fileName.substr(dot);
    } else {
        m_baseName = fileName;
        m_extension.clear();
    }
    m_digits = 0;
    for (long long reach = 1; reach < maxFiles; reach *= 10)
        ++m_digits;
}

std::string CFileRotator::GetRotatedName(int i) const
{
    return platform::Format("%s%0*d%s", m_baseName.c_str(), m_digits, i, m_extension.c_str());
}

bool CFileRotator::IsBelowLimit() const
{
    std::error_code ec;
    if (!fs::exists(m_fileName, ec))
        return m_maxSize > 0;
    const std::uintmax_t size = fs::file_size(m_fileName, ec);
    if (ec)
        return m_maxSize > 0;
    return m_maxSize > 0 && size < static_cast<std::uintmax_t>(m_maxSize);
}

void CFileRotator::Rotate()
{
    std::error_code ec;
    for (int i = m_nextIndex; i <= m_maxFiles; ++i) {
        const std::string name = GetRotatedName(i);
        if (!fs::exists(name, ec)) {
            fs::rename(m_fileName, name, ec);
            m_nextIndex = i + 1;
            return;
        }
    }
    const std::string name = GetRotatedName(m_overwriteIndex);
    if (++m_overwriteIndex > m_maxFiles)
        m_overwriteIndex = 0;
    fs::remove(name, ec);
    fs::rename(m_fileName, name, ec);
}

// After a rotation the current name is free and appending starts a new file; when the rename
// failed the live log is appended to rather than truncated.
void CFileRotator::OpenForAppend()
{
    m_file = std::fopen(m_fileName.c_str(), "a+");
}

bool CFileRotator::Open()
{
    Close();
    if (m_fileName.empty())
        return false;
    if (!IsBelowLimit())
        Rotate();
    OpenForAppend();
    return m_file != nullptr;
}

int CFileRotator::Write(const std::string& text)
{
    if (!m_file)
        return -1;
    if (!IsBelowLimit()) {
        Close();
        Rotate();
        OpenForAppend();
        if (!m_file)
            return -1;
    }
    const int written = std::fprintf(m_file, "%s", text.c_str());
    std::fflush(m_file);
    return written;
}

void CFileRotator::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}
