#include "recording/DataManager.h"

#include "app/Messages.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "recording/ClipWriter.h"
#include "recording/DataOutput.h"
#include "recording/Survey.h"

#include <QCoreApplication>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------

CDataManager::CDataManager()
{
    Close();
}

CDataManager::~CDataManager()
{
    Close();
}

void CDataManager::Close()
{
    ++m_closeCount;
    m_writer.ResetFileNaming();

    if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd())
        main->SendMessage(WM_VORN_SETSURVEY, 0, 0);

    // The reader must be gone before any handle or list it uses is touched.
    m_reader.Stop();
    m_reader.Clear();
    CSurvey* survey = m_writer.EndSurvey();
    m_decoder.Clear();

    m_sourceType = 0;
    m_streamFilePath.clear();

    if (survey) {
        // Only a changed document is written: a survey that was only played back stays as
        // it was found.
        survey->SaveIfChanged();
        if (survey->IsTemporary()) {
            std::error_code ec;
            fs::remove(fs::path(survey->GetDocumentPath()), ec);
        }
        delete survey;
    }

    m_markersEnabled = true;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        m_markerDb.RemoveAllMarkers();
        m_laybackDb.RemoveAllEvents();
        // Without a survey the stores have no file: nothing lands in the working folder.
        m_markerDb.SetFileName(std::string());
        m_laybackDb.SetFileName(std::string());
        m_pendingMarker.SetDefaults();
        m_pendingLayback.SetDefaults();
    }
}

bool CDataManager::NewSurvey(const CSurvey& record)
{
    Close();

    auto* survey = new CSurvey();
    survey->Assign(record);
    m_surveyVersion = survey->GetVersion();

    std::string name;
    if (!m_writer.BeginSurvey(survey, true, false, &name)) {
        // Nothing of the failed survey is kept or written.
        Close();
        return false;
    }
    m_streamFilePath = (fs::path(survey->GetFolder()) / name).string();
    m_sourceType = 2;
    survey->SetOpen();

    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (platform::IsBareFileName(survey->GetMarkerFile()))
            m_markerDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetMarkerFile()).string());
        if (platform::IsBareFileName(survey->GetLaybackFile()))
            m_laybackDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetLaybackFile()).string());
        m_markerDb.WriteDatabaseFile();
    }

    m_reader.SetSource(true, std::string(), m_surveyVersion.load());
    m_reader.Start();
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETSURVEY, reinterpret_cast<WPARAM>(survey), 0);
    return true;
}

bool CDataManager::OpenSurvey(const std::string& documentPath, bool readOnly)
{
    Close();

    auto* survey = new CSurvey();
    fs::path doc(documentPath);
    survey->SetName(doc.filename().string());
    survey->SetFolder(doc.parent_path().string());
    if (!survey->Load()) {
        delete survey;
        Close();
        return false;
    }
    m_surveyVersion = survey->GetVersion();
    m_markersEnabled = !survey->IsTemporary();

    {
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        if (platform::IsBareFileName(survey->GetMarkerFile())) {
            m_markerDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetMarkerFile()).string());
            m_markerDb.ReadDatabaseFile();
        }
        if (platform::IsBareFileName(survey->GetLaybackFile())) {
            m_laybackDb.SetFileName((fs::path(survey->GetFolder()) / survey->GetLaybackFile()).string());
            m_laybackDb.ReadDatabaseFile();
        }
    }

    if (!m_writer.BeginSurvey(survey, !readOnly, true, nullptr)) {
        TRACE("CDataManager::OpenSurvey - cannot append to \"%s\"\n", documentPath.c_str());
        Close();
        return false;
    }

    survey->SetOpen();
    m_sourceType = 2;
    m_reader.SetSource(true, std::string(), m_surveyVersion.load());
    m_reader.Start();

    if (CWnd* main = GetMainWindow()) {
        main->SendMessage(WM_VORN_SETSURVEY, reinterpret_cast<WPARAM>(survey), 0);
        main->PostMessage(WM_VORN_SAVESURVEY, 0, 0);
        std::lock_guard<std::recursive_mutex> guard(m_csEvents);
        for (int i = 0; i < m_laybackDb.GetEventCount(); ++i)
            main->PostMessage(WM_VORN_LAYBACKEVENT_CHANGED, static_cast<WPARAM>(i), 1);
        for (int j = 0; j < m_markerDb.GetMarkerCount(); ++j) {
            TMarker marker;
            if (m_markerDb.GetMarker(j, &marker))
                main->PostMessage(WM_VORN_MARKEREVENT_CHANGED, static_cast<WPARAM>(marker.id), 1);
        }
    }
    return true;
}

bool CDataManager::OpenStreamFile(const std::string& path)
{
    const int probe = CDataReader::OpenDataFileForReading(path);
    if (probe < 0)
        return false;
    ::close(probe);

    Close();
    m_markersEnabled = true;
    m_streamFilePath = path;
    // A single file carries no document version; it keeps the original clock.
    m_surveyVersion = 0;
    m_sourceType = 1;
    m_reader.SetSource(false, path, 0);
    m_reader.Start();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Write path
// ---------------------------------------------------------------------------------------------

int CDataManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    CNavRecord fix;
    bool announce = false;
    const int result = m_writer.AddPacket(header, payload, &fix, &announce);
    // Sent only once the write lock is released: the main window's thread may be waiting
    // for that lock.
    if (announce) {
        if (!QCoreApplication::instance())
            TRACE("AddSDSPacket: Disconnected from MainFrame!\n");
        else if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_VORN_NAVRECORD, reinterpret_cast<WPARAM>(&fix), 0);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Reading and decoding
// ---------------------------------------------------------------------------------------------

void CDataManager::CLinks::OnPacketRead(int index, const SDSIndexEntry& entry, const BYTE* payload)
{
    m_owner.m_decoder.Decode(index, &entry, payload);
    // Recorded packets go on to the data output from here.
    if (m_owner.IsRecording())
        CDataOutput::Instance().Send(reinterpret_cast<const SDSHeader*>(payload - sizeof(SDSHeader)), payload);
}

void CDataManager::CLinks::LinkEvents(int elementIndex, int* markerId, int* laybackEventId)
{
    m_owner.LinkEvents(elementIndex, markerId, laybackEventId);
}

int CDataManager::DecodePacket(int index, const SDSIndexEntry* entry, const void* payload)
{
    SDSIndexEntry copy;
    if (!entry) {
        if (!m_reader.CopyHeaderIndexEntry(index, &copy))
            return 0;
        entry = &copy;
    }
    return m_decoder.Decode(index, entry, payload);
}

// Markers and layback events carry the index of the ping they were made on; each is linked
// when that ping is built again. One that can never be met (no ping, or a ping already
// passed) is stepped over so that it does not hold back those after it.
void CDataManager::LinkEvents(int elementIndex, int* markerId, int* laybackEventId)
{
    std::lock_guard<std::recursive_mutex> guard(m_csEvents);
    if (m_markersEnabled.load()) {
        if (!m_pendingMarker.IsValid() && !m_markerDb.GetFirstMarker(&m_pendingMarker))
            m_pendingMarker.SetDefaults();
        while (m_pendingMarker.IsValid() && m_pendingMarker.SonarElementIndex < elementIndex) {
            TMarker next = m_pendingMarker;
            if (!m_markerDb.GetNextMarker(&next))
                break;
            m_pendingMarker = next;
        }
        if (m_pendingMarker.IsValid() && m_pendingMarker.SonarElementIndex == elementIndex) {
            *markerId = m_pendingMarker.id;
            TMarker next = m_pendingMarker;
            if (m_markerDb.GetNextMarker(&next))
                m_pendingMarker = next;
        }
    }

    if (!m_pendingLayback.IsValid() && !m_laybackDb.GetFirstEvent(&m_pendingLayback))
        m_pendingLayback.SetDefaults();
    while (m_pendingLayback.IsValid() && m_pendingLayback.SonarElementIndex < elementIndex) {
        CLaybackEvent next = m_pendingLayback;
        if (!m_laybackDb.GetNextEvent(&next))
            break;
        m_pendingLayback = next;
    }
    if (m_pendingLayback.IsValid() && m_pendingLayback.SonarElementIndex == elementIndex) {
        *laybackEventId = m_pendingLayback.id;
        CLaybackEvent next = m_pendingLayback;
        if (m_laybackDb.GetNextEvent(&next))
            m_pendingLayback = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------------

std::string CDataManager::GetSourceName()
{
    switch (m_sourceType.load()) {
    case 1: return m_streamFilePath;
    case 2: return GetSurveyDocumentPath();
    default: return std::string();
    }
}

std::string CDataManager::GetFileName(unsigned i)
{
    switch (m_sourceType.load()) {
    case 1: return fs::path(m_streamFilePath).filename().string();
    case 2: return m_writer.GetFileName(i);
    default: return "None";
    }
}

bool CDataManager::SaveClip(const std::string& path, double start, double end)
{
    return CClipWriter(*this).Save(path, start, end);
}
