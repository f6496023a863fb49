#include "navigation/SystemClock.h"

#include "platform/Trace.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>
#include <mutex>

namespace navigation {
namespace {

std::mutex g_lock;
ClockSetter g_setter;
std::atomic<bool> g_refusalTraced{false};

bool SetThroughTimedated(std::int64_t usecUtc)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QString error;
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                                           "org.freedesktop.timedate1", "SetTime");
        // Absolute time, no interactive authorisation prompt.
        call << static_cast<qlonglong>(usecUtc) << false << false;
        // Short: the caller is a device thread with sentences waiting.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
        error = reply.errorName() + ": " + reply.errorMessage();
    } else {
        error = bus.lastError().message();
        if (error.isEmpty())
            error = "no system bus";
    }
    // A normal user is usually refused; say so once, not at every ZDA.
    if (!g_refusalTraced.exchange(true))
        TRACE("Setting the PC clock from ZDA was refused (%s); the clock is left as it is\n",
              error.toUtf8().constData());
    return false;
}

} // namespace

bool SetSystemClock(std::int64_t usecUtc)
{
    ClockSetter setter;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        setter = g_setter;
    }
    return setter ? setter(usecUtc) : SetThroughTimedated(usecUtc);
}

void SetClockSetter(ClockSetter setter)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_setter = std::move(setter);
    // The setter restored starts afresh: its first refusal is traced again.
    g_refusalTraced.store(false);
}

} // namespace navigation
