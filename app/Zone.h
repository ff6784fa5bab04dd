// The time zone the colour of the day is computed in.
#pragma once

// Makes sure that TZ names no zone file that could hold localtime() up: a
// zone file TZ names (":/path", "/path", or a name under $TZDIR, else
// /usr/share/zoneinfo) that exists but is not a regular file (a FIFO, a
// device) is refused, said once, and the zone is UTC instead, as for a zone
// file that cannot be read. Call first thing, before any thread starts: it
// may change the environment.
void refuse_irregular_zone_file();
