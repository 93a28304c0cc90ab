/*
 * Sends every timer, clock reading, sleep and condition wait through an optional process-wide
 * Source, and falls back to the system clocks and Qt timers while none is set. Each call loads the
 * atomic pointer once, so a set_source from another thread takes effect on the next call, not
 * midway through one. The formatting helpers turn Unix seconds into UTC or local text, with local
 * time always taken from Qt.
 */
#include "util/clock.h"

#include <QDateTime>
#include <QLocale>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <thread>

namespace util::clock {
namespace {

// Null means the real clocks. Nothing here deletes the source, so it must stay alive for as long
// as it is set.
std::atomic<Source*> g_source{nullptr};

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59, UTC.
constexpr int64_t calendar_first = -62'135'596'800;
constexpr int64_t calendar_last = 253'402'300'799;

// Seconds outside the calendar become 0, so they show as the epoch in local time. The C locale
// keeps month names and AM/PM in English whatever the system locale is.
std::string local_label(int64_t unix_secs, const char* format) {
    const QDateTime local =
        QDateTime::fromSecsSinceEpoch(within_calendar(unix_secs), Qt::LocalTime);
    return QLocale::c().toString(local, QString::fromLatin1(format)).toStdString();
}

} // namespace

// The base version does exactly what after does with no source, so a Source only overrides what it
// needs to.
void Source::start_timer(QObject& context, std::chrono::milliseconds delay,
                         std::function<void()> fire) {
    QTimer::singleShot(delay, &context, std::move(fire));
}

void set_source(Source* source) {
    g_source.store(source);
}

// With Qt's context overload, the shot is dropped if `context` is destroyed before `delay` passes.
void after(QObject& context, std::chrono::milliseconds delay, std::function<void()> fire) {
    if (Source* s = g_source.load()) {
        s->start_timer(context, delay, std::move(fire));
        return;
    }
    QTimer::singleShot(delay, &context, std::move(fire));
}

int64_t now_ms() {
    if (const Source* s = g_source.load()) {
        return s->wall_ms();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t now_secs() {
    // Example: -1500 ms gives -((1500 + 999) / 1000) = -2, where plain division would give -1.
    const int64_t ms = now_ms();
    // Floor division, so instants before 1970 land in the second they belong to.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

MonoTime mono_now() {
    if (const Source* s = g_source.load()) {
        return s->mono();
    }
    return std::chrono::steady_clock::now();
}

void Source::sleep_for(std::chrono::milliseconds duration) const {
    std::this_thread::sleep_for(duration);
}

void sleep_for(std::chrono::milliseconds duration) {
    if (const Source* s = g_source.load()) {
        s->sleep_for(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

// Like any condition wait, it can wake early or spuriously, so callers recheck their own
// condition.
void Source::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                        MonoTime deadline) const {
    wake.wait_until(lock, deadline);
}

void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                MonoTime deadline) {
    if (const Source* s = g_source.load()) {
        s->wait_until(lock, wake, deadline);
        return;
    }
    wake.wait_until(lock, deadline);
}

std::string format_utc(int64_t unix_secs, const char* format) {
    const std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[128];
    // strftime returns 0 when the text needs more than 127 bytes, and the result is then empty.
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string format_local(int64_t unix_secs, const char* format) {
    // The time zone comes from Qt, as for every other local time the program shows.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(unix_secs, Qt::LocalTime);
    const QDate date = local.date();
    const QTime time = local.time();
    std::tm tm{};
    tm.tm_year = date.year() - 1900;
    tm.tm_mon = date.month() - 1;
    tm.tm_mday = date.day();
    // Qt numbers Monday 1 through Sunday 7, and tm wants Sunday as 0, so Sunday's 7 % 7 gives 0.
    tm.tm_wday = date.dayOfWeek() % 7;
    tm.tm_yday = date.dayOfYear() - 1;
    tm.tm_hour = time.hour();
    tm.tm_min = time.minute();
    tm.tm_sec = time.second();
    tm.tm_isdst = local.isDaylightTime() ? 1 : 0;
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Out-of-range values are not clamped to the nearest end; they become 0, the epoch.
int64_t within_calendar(int64_t unix_secs) {
    return unix_secs < calendar_first || unix_secs > calendar_last ? 0 : unix_secs;
}

std::string local_date_label(int64_t unix_secs) {
    return local_label(unix_secs, "MMM d, yyyy");
}

std::string local_date_time_label(int64_t unix_secs) {
    return local_label(unix_secs, "MMM d, yyyy, h:mm AP");
}

} // namespace util::clock
