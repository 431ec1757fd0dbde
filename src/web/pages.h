// The pages of the web view, made from memory: the channel model, the
// health state, the latest log lines and the store.  A page never runs a
// host-mode transaction and never changes the store.  Every page is bounded
// in the work it does; an export of any length is a body made in parts
// (csv.h).
//
//   /                 dashboard: health, record count, interfaces and their
//                     channels (connection, call, access mode, link), the
//                     newest entries, the latest log lines; refreshes itself
//   /entries          entries, kWebPageEntries a page: newest first
//                     (?before=recno pages back) or by record number
//                     (?order=rec&from=recno)
//   /entry?n=recno    one entry
//   /search?f=n&v=value     field n (1..4) equal to the value; a value that
//                     ends in "*" is a prefix (as a radio user's /n,value*)
//   /summary?f=n[&sort=count]  the distinct values of field n with counts:
//                     a table and a bar chart drawn by the server
//   /csv[?f=n&v=value]        every entry, or a search's, as CSV
//   /style.css        the view's style sheet
//
// Errors: an unknown page is 404, a field number other than 1..4 or a
// record number that is not a number is 400, a record that holds no entry
// is 404.  A search with no hits is a page that says so.
#pragma once

#include "platform/http.h"

namespace vorn {

inline constexpr int kWebPageEntries = 100;
// The newest entries and log lines on the dashboard.
inline constexpr int kWebNewestEntries = 10;
inline constexpr int kWebLogLines = 20;
// The dashboard asks the browser to reload it this often.
inline constexpr int kWebRefreshSeconds = 5;
// A search page lists at most this many hits (the CSV gives them all).
inline constexpr int kWebSearchHits = 500;
// A summary shows at most this many values; its chart the first kWebBars.
inline constexpr int kWebSummaryValues = 5000;
inline constexpr int kWebBars = 40;

// The answer to a request for a page (the login is checked before).
HttpAnswer WebPage(const HttpRequest& req);

}  // namespace vorn
