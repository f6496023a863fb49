/*
 * Keeps typed values in one QSettings file shared by the whole process. Each call takes g_lock,
 * turns key and name into an escaped QSettings path, and reads or changes the value in memory. A
 * change then goes through AfterWrite, which flushes at once unless a RegistryBatch is open; the
 * last batch to end does the flush instead. A failed flush marks the settings object for
 * replacement at the next one.
 */
#include "platform/Registry.h"

#include "platform/Trace.h"

#include <QEvent>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

// Values are stored as "dword:xxxxxxxx" or "sz:text" so that a DWORD stored as text is
// told apart (QSettings' native file on Unix keeps no types).
namespace platform {
namespace {

// Guards the settings object and the two variables below. It is recursive because a failed flush
// traces while holding it, and a trace sink may call back into Registry on the same thread.
std::recursive_mutex g_lock;
// Counts open batches across all threads, so a batch on one thread also defers the writes of the
// others.
int g_batchDepth = 0;
bool g_renew = false;

std::unique_ptr<QSettings>& SettingsHolder()
{
    static std::unique_ptr<QSettings> settings;
    return settings;
}

// QSettings would also write on its own, from an event on the thread that created it and
// outside our lock; the file is written only by our flushes.
class RegistrySettings : public QSettings {
public:
    RegistrySettings() : QSettings(QSettings::NativeFormat, QSettings::UserScope, "VORN", "Ondrell Survey") {}
protected:
    bool event(QEvent* e) override
    {
        // QSettings posts itself this event after a change; swallowing it stops the delayed write.
        if (e->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(e);
    }
};

std::unique_ptr<QSettings> NewSettings()
{
    return std::make_unique<RegistrySettings>();
}

// Creates the object on first use. Callers hold g_lock, since neither the creation nor the later
// swap is guarded here.
QSettings& Settings()
{
    if (!SettingsHolder())
        SettingsHolder() = NewSettings();
    return *SettingsHolder();
}

// '/' and '\' are group separators to QSettings; keep them part of a value name.
QString EscapeName(const std::string& name)
{
    // '%' is escaped as well, so that decoding is unambiguous: "a/b" becomes "a%2Fb", while a
    // literal "a%2Fb" becomes "a%252Fb".
    QString out;
    for (QChar c : QString::fromStdString(name)) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '\\')
            out += "%5C";
        else
            out += c;
    }
    return out;
}

std::string UnescapeName(const QString& name)
{
    QString out = name;
    // "%25" must come last. Decoded first, "a%252Fb" would turn into "a%2Fb" and then wrongly into
    // "a/b".
    out.replace("%2F", "/").replace("%5C", "\\").replace("%25", "%");
    return out.toStdString();
}

QString GroupOf(const std::string& key)
{
    // Skipping empty parts lets "Sonar Settings\" and "Sonar Settings" name the same group. A '/'
    // inside a part is escaped, so it does not open a subgroup.
    QStringList parts;
    for (const QString& part : QString::fromStdString(key).split('\\', Qt::SkipEmptyParts))
        parts << EscapeName(part.toStdString());
    return parts.join('/');
}

QString FullName(const std::string& key, const std::string& name)
{
    QString group = GroupOf(key);
    QString n = EscapeName(name);
    return group.isEmpty() ? n : group + '/' + n;
}

bool FlushLocked()
{
    // QSettings reports its first error for good. After a failed flush the next one uses a
    // fresh object on the same file, which shares the values not yet written.
    if (g_renew) {
        g_renew = false;
        // After the swap this holds the old object, which goes at the end of the block, once the
        // new one is already open on the file.
        std::unique_ptr<QSettings> fresh = NewSettings();
        SettingsHolder().swap(fresh);
    }
    Settings().sync();
    if (Settings().status() != QSettings::NoError) {
        Trace("Registry::Flush - failed to write %s", Settings().fileName().toStdString().c_str());
        g_renew = true;
        return false;
    }
    return true;
}

bool AfterWrite()
{
    // True here means only that the change is held in memory. Registry::Flush ignores the batch
    // depth and reports the real result.
    if (g_batchDepth > 0)
        return true;
    return FlushLocked();
}

} // namespace

std::optional<DWORD> Registry::QueryDword(const std::string& key, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    QVariant v = Settings().value(FullName(key, name));
    if (!v.isValid())
        return std::nullopt;
    QString s = v.toString();
    if (!s.startsWith("dword:"))
        return std::nullopt;
    bool ok = false;
    // Read as 64 bits so that a value too large for a DWORD is refused, not cut: "dword:0000000a"
    // gives 10, "dword:100000000" gives nothing.
    qulonglong n = s.mid(6).toULongLong(&ok, 16);
    if (!ok || n > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<DWORD>(n);
}

std::optional<std::string> Registry::QueryString(const std::string& key, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    QVariant v = Settings().value(FullName(key, name));
    if (!v.isValid())
        return std::nullopt;
    QString s = v.toString();
    // A stored "sz:" is an empty string, which differs from a missing value.
    if (!s.startsWith("sz:"))
        return std::nullopt;
    return s.mid(3).toStdString();
}

DWORD Registry::ReadDword(const std::string& key, const std::string& name, DWORD def)
{
    return QueryDword(key, name).value_or(def);
}

std::string Registry::ReadString(const std::string& key, const std::string& name, const std::string& def)
{
    return QueryString(key, name).value_or(def);
}

bool Registry::WriteDword(const std::string& key, const std::string& name, DWORD value)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Settings().setValue(FullName(key, name), QString("dword:%1").arg(value, 8, 16, QChar('0')));
    return AfterWrite();
}

bool Registry::WriteString(const std::string& key, const std::string& name, const std::string& value)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    Settings().setValue(FullName(key, name), "sz:" + QString::fromStdString(value));
    return AfterWrite();
}

bool Registry::DeleteValue(const std::string& key, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    QString full = FullName(key, name);
    // False can thus mean either that there was no such value or that the flush failed.
    if (!Settings().contains(full))
        return false;
    Settings().remove(full);
    return AfterWrite();
}

bool Registry::DeleteKey(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    QString group = GroupOf(key);
    // QSettings takes an empty key in remove as everything in the current group, so the root is
    // refused here, or the whole store would be cleared.
    if (group.isEmpty())
        return false;
    Settings().remove(group);
    return AfterWrite();
}

bool Registry::ValueExists(const std::string& key, const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return Settings().contains(FullName(key, name));
}

std::vector<std::string> Registry::ValueNames(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    std::vector<std::string> names;
    QString group = GroupOf(key);
    // The group is a state of the shared object: without the matching endGroup, later calls would
    // look up their names inside it.
    if (!group.isEmpty())
        Settings().beginGroup(group);
    // childKeys lists only the values directly in the group, not those of its subgroups.
    for (const QString& k : Settings().childKeys())
        names.push_back(UnescapeName(k));
    if (!group.isEmpty())
        Settings().endGroup();
    return names;
}

bool Registry::Flush()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return FlushLocked();
}

std::string Registry::FilePath()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return Settings().fileName().toStdString();
}

RegistryBatch::RegistryBatch()
{
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    ++g_batchDepth;
}

RegistryBatch::~RegistryBatch()
{
    // The lock is held only for the count and the flush, not for the life of the batch.
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (--g_batchDepth == 0)
        FlushLocked();
}

} // namespace platform
