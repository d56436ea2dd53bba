/*
 * Holds the fixed texts of the client's requests: the user agent and the two PROPFIND bodies.
 */
#pragma once

namespace tarnwick::webdav {

// The fixed parts of the client's requests; servers see exactly these texts.

inline constexpr const char* kUserAgent = "Tarnwick/" TARNWICK_VERSION " (WebDAV)";

// Asks in the DAV: namespace for size, modification time, resource type and entity tag. listedFile
// sends the same body with Depth: 0, so the answer for a single file reads just as a listing entry
// would.
inline constexpr const char* kListingPropfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                    "<d:propfind xmlns:d=\"DAV:\">\n"
                                                    "  <d:prop>\n"
                                                    "    <d:getcontentlength/>\n"
                                                    "    <d:getlastmodified/>\n"
                                                    "    <d:resourcetype/>\n"
                                                    "    <d:getetag/>\n"
                                                    "  </d:prop>\n"
                                                    "</d:propfind>";

// Asks only for the two RFC 4331 quota properties that parseQuotaPropfind reads; any other
// property in the answer would be ignored.
inline constexpr const char* kQuotaPropfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                  "<d:propfind xmlns:d=\"DAV:\">\n"
                                                  "  <d:prop>\n"
                                                  "    <d:quota-used-bytes/>\n"
                                                  "    <d:quota-available-bytes/>\n"
                                                  "  </d:prop>\n"
                                                  "</d:propfind>";

} // namespace tarnwick::webdav
