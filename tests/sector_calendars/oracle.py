#!/usr/bin/python3
"""The days off of the Arab, Druze and Christian school calendars, computed here without the
program: the Islamic dates by ICU's "islamic-umalqura" calendar read from every civil day
(python3-icu), Easter by Gauss's computus checked year by year against python3-dateutil's
easter() (the Julian Easter both as the Julian calendar's date turned Gregorian here and as
dateutil's Orthodox date), Independence Day from the Hebrew new year's own arithmetic. Each feast
as long as such schools usually keep it: the eve before both Eids (the Day of Arafat before Eid
al-Adha), Christmas Eve, and the western church's Christmas vacation to 1 January.

Usage: oracle.py FIRST LAST. One line "YYYY-MM-DD<TAB>calendar<TAB>Hebrew<TAB>Arabic" per day of
each day off whose feast's own first day falls in those civil years; exits non-zero when a check
of its own fails. The western church is listed twice: "christian_latin" keeps the Julian Easter
of Israel's parishes, "christian_latin_western" the Gregorian one of Jerusalem and Bethlehem.
"""
import datetime
import sys

import icu
from dateutil.easter import EASTER_JULIAN, EASTER_ORTHODOX, EASTER_WESTERN, easter

D = datetime.date
DAY = datetime.timedelta(days=1)

INDEPENDENCE = ("יום העצמאות", "يوم الاستقلال")
FITR = ("עיד אל-פיטר", "عيد الفطر")
ADHA = ("עיד אל-אדחא", "عيد الأضحى")
HIJRI_NEW_YEAR = ("ראש השנה ההיג'רית", "رأس السنة الهجرية")
MAWLID = ("מולד הנביא", "المولد النبوي الشريف")
ISRA = ("אל-אסראא ואל-מיעראג'", "الإسراء والمعراج")
SHUAYB = ("זיארת הנביא שועייב", "زيارة النبي شعيب")
SABALAN = ("חג הנביא סבלאן", "عيد النبي سبلان")
KHIDR = ("חג הנביא אל-ח'דר", "عيد النبي الخضر")
CHRISTMAS = ("חג המולד", "عيد الميلاد المجيد")
NEW_YEAR = ("ראש השנה האזרחית", "رأس السنة الميلادية")
EPIPHANY = ("חג ההתגלות", "عيد الغطاس")
EASTER = ("חג הפסחא", "عيد الفصح المجيد")

# (Hijri month 1-12, first day, length in days, days kept before it, names): the eve before
# both Eids, the Day of Arafat being Eid al-Adha's.
MUSLIM = [(10, 1, 3, 1, FITR), (12, 10, 4, 1, ADHA), (1, 1, 1, 0, HIJRI_NEW_YEAR),
          (3, 12, 1, 0, MAWLID), (7, 27, 1, 0, ISRA)]
DRUZE = [(12, 10, 4, 1, ADHA)]


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(1)


# ---- Hebrew calendar: the molad of Tishri and the four postponements -----------------------
def elapsed_days(hy):
    months = (235 * hy - 234) // 19
    parts = 12084 + 13753 * months
    day = 29 * months + parts // 25920
    return day + 1 if (3 * (day + 1)) % 7 < 3 else day


def new_year_delay(hy):
    last, now, following = elapsed_days(hy - 1), elapsed_days(hy), elapsed_days(hy + 1)
    if following - now == 356:
        return 2
    if now - last == 382:
        return 1
    return 0


# 1 Tishri 5785 was 2024-10-03: that day less the days elapsed is the calendar's day 0, as a
# proleptic Gregorian ordinal (the day itself is before datetime's year 1).
HEBREW_EPOCH = D(2024, 10, 3).toordinal() - elapsed_days(5785) - new_year_delay(5785)


def rosh_hashana(hy):
    return D.fromordinal(HEBREW_EPOCH + elapsed_days(hy) + new_year_delay(hy))


# Years far from the one the epoch was taken from, each with a postponement of its own.
for hy, known in ((5751, D(1990, 9, 20)), (5784, D(2023, 9, 16)), (5861, D(2100, 10, 4))):
    if rosh_hashana(hy) != known:
        fail("Rosh Hashana %d: %s, not %s" % (hy, rosh_hashana(hy), known))


def independence_day(y):
    # 5 Iyyar is 143 days before the next 1 Tishri in every year (Iyyar to Elul never change).
    d = rosh_hashana(y + 3761) - datetime.timedelta(days=143)
    wd = d.weekday()  # Monday 0
    if wd == 4:
        d -= DAY
    elif wd == 5:
        d -= 2 * DAY
    elif wd == 0 and y >= 2004:
        d += DAY
    return d


# ---- Easter: Gauss's computus --------------------------------------------------------------
def julian_to_gregorian(y, m, d):
    # By the Julian day number, the Julian calendar's own way.
    a = (14 - m) // 12
    yy, mm = y + 4800 - a, m + 12 * a - 3
    jdn = d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - 32083
    return D(1970, 1, 1) + datetime.timedelta(days=jdn - 2440588)


def gauss_easter(y, julian):
    a, b, c = y % 19, y % 4, y % 7
    if julian:
        M, N = 15, 6
    else:
        k = y // 100
        p = (13 + 8 * k) // 25
        q = k // 4
        M, N = (15 - p + k - q) % 30, (4 + k - q) % 7
    d = (19 * a + M) % 30
    e = (2 * b + 4 * c + 6 * d + N) % 7
    march = 22 + d + e
    month, day = (3, march) if march <= 31 else (4, march - 31)
    if not julian:
        if d == 29 and e == 6:
            month, day = 4, 19
        elif d == 28 and e == 6 and (11 * M + 11) % 30 < 19:
            month, day = 4, 18
    return julian_to_gregorian(y, month, day) if julian else D(y, month, day)


def checked_easter(y, julian):
    ours = gauss_easter(y, julian)
    theirs = easter(y, EASTER_ORTHODOX if julian else EASTER_WESTERN)
    if ours != theirs:
        fail("Easter %d (%s): Gauss %s, dateutil %s" % (y, "julian" if julian else "gregorian",
                                                      ours, theirs))
    if julian:
        # dateutil's date in the Julian calendar itself, turned Gregorian by the day number here.
        j = easter(y, EASTER_JULIAN)
        if julian_to_gregorian(j.year, j.month, j.day) != ours:
            fail("Easter %d: the Julian %s is not %s" % (y, j, ours))
    return ours


# ---- the Umm al-Qura calendar, from each civil day ----------------------------------------
def islamic_starts(first, last):
    """{(hijri month, day): [civil dates]} for every civil day of the years first-1..last."""
    F = icu.UCalendarDateFields
    cal = icu.Calendar.createInstance(icu.TimeZone.getGMT(),
                                      icu.Locale("@calendar=islamic-umalqura"))
    if cal.getType() != "islamic-umalqura":
        fail("this ICU has no islamic-umalqura calendar")
    out = {}
    d, end = D(first, 1, 1), D(last, 12, 31)
    while d <= end:
        cal.setTime(float((d - D(1970, 1, 1)).days * 86400))  # PyICU counts in seconds
        key = (cal.get(F.MONTH) + 1, cal.get(F.DATE))
        out.setdefault(key, []).append(d)
        d += DAY
    return out


def main():
    first, last = int(sys.argv[1]), int(sys.argv[2])
    if first > last:
        fail("FIRST after LAST")
    # The program's table ends with Hijri 1530 (2106-12-26): its Islamic days stop there.
    table_end = D(2106, 12, 26)
    hijri = islamic_starts(first, last)
    lines = []

    def emit(calendar, own, length, names, before=0, after=0):
        # A feast belongs to the civil year of its own first day, whatever eve is kept before it.
        if not first <= own.year <= last:
            return
        for i in range(-before, length + after):
            lines.append("%s\t%s\t%s\t%s" % ((own + i * DAY).isoformat(), calendar, *names))

    def islamic(calendar, feasts):
        for month, day, length, before, names in feasts:
            for start in hijri.get((month, day), []):
                if start + (length - 1) * DAY <= table_end:
                    emit(calendar, start, length, names, before)

    latin = ("christian_latin", "christian_latin_western")
    for y in range(first, last + 1):
        for calendar in ("muslim", "christian_orthodox", "druze") + latin:
            emit(calendar, independence_day(y), 1, INDEPENDENCE)
        emit("druze", D(y, 1, 25), 1, KHIDR)
        emit("druze", D(y, 4, 25), 4, SHUAYB)
        emit("druze", D(y, 9, 10), 1, SABALAN)
        for calendar in ("christian_orthodox",) + latin:
            emit(calendar, D(y, 1, 1), 1, NEW_YEAR)
        for calendar in latin:
            # From Christmas Eve to New Year's Day.
            emit(calendar, D(y, 12, 25), 1, CHRISTMAS, before=1, after=7)
            emit(calendar, D(y, 1, 6), 1, EPIPHANY)
        # The Julian 25 December and 6 January, as Gregorian days; Christmas from its eve.
        emit("christian_orthodox", julian_to_gregorian(y - 1, 12, 25), 1, CHRISTMAS, before=1)
        emit("christian_orthodox", julian_to_gregorian(y, 1, 6), 1, EPIPHANY)
        # Israel's Catholic parishes keep the Julian Easter with the Orthodox; Jerusalem and
        # Bethlehem the Gregorian one. Good Friday to Easter Monday.
        emit("christian_latin", checked_easter(y, True) - 2 * DAY, 4, EASTER)
        emit("christian_latin_western", checked_easter(y, False) - 2 * DAY, 4, EASTER)
        emit("christian_orthodox", checked_easter(y, True) - 2 * DAY, 4, EASTER)
    islamic("muslim", MUSLIM)
    islamic("druze", DRUZE)
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
