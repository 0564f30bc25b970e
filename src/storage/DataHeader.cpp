/*
 * Turns a local date and time into the number a header stores: the date is counted in days from
 * 1970, rebased to 1899-12-30, joined with the time of day and shifted by the header's constant.
 */
#include "storage/DataHeader.h"

#include <chrono>
#include <ctime>

namespace tabula {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months 10 and 11 of the previous year, so a leap day comes
    // last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

} // namespace

double HeaderTimeValue(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const int64_t days = DaysFromCivil(year, unsigned(month), unsigned(day)) - DaysFromCivil(1899, 12, 30);
    const double fraction =
        (double(hour) * 3600000.0 + double(minute) * 60000.0 + double(second) * 1000.0 + double(millisecond)) /
        86400000.0;
    // 1970-01-01 12:00 gives 25569 + 0.5 - 693594 = -668024.5.
    return double(days) + fraction - 693594.0;
}

double CurrentHeaderTimeValue()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    // Negative for a clock before 1970; the call below then passes 0.
    const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm lt{};
    localtime_r(&t, &lt);
    return HeaderTimeValue(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                           ms < 0 ? 0 : ms);
}

} // namespace tabula
