/*
 * Holds the help window's texts as constant strings of Qt rich text. Each is built from adjacent
 * literals that the compiler joins into one. Pairs of <br> split the paragraphs, and <b> runs head
 * them. HelpWindow shows them in labels set to rich text, so markup characters in the prose must
 * be written as entities.
 */
#include "ui/HelpTexts.h"

namespace tarnwick::ui::HelpTexts {

// Each literal ends in a space or a <br><br>, so joined pieces do not run words together, and a
// new literal needs the same care. The ampersand in the Settings heading is written &amp; because
// the label parses markup, and the double quotes are backslash-escaped for C++. The text describes
// sync timing, the tray icon and Settings; nothing ties it to the code that does these things, so
// it must be edited by hand when they change.
const char* const kMain =
    "Tarnwick keeps a local drive in two-way sync with your own server over SFTP, FTPS or WebDAV. "
    "The drive works like any other folder, also offline.<br><br>"

    "<b>How it works</b><br>"
    "Each account has its own drive: a disk image mounted at your drive folder (by default "
    "<i>~/Tarnwick</i>), or a plain folder where the system offers no FUSE. A sync lists the server, "
    "looks at the drive and compares both with what was agreed last time, file by file, by size and "
    "modification time. New and changed files are copied to the side that lacks them and deletions are "
    "carried over. When both sides changed a file, the server's version wins and your local version is "
    "kept beside it as a conflicted copy.<br><br>"

    "<b>Sync</b><br>"
    "A sync starts as soon as the drive is mounted, then every 1, 5 or 15 minutes (chosen in Settings), "
    "three seconds after you change something on the drive, and whenever you choose \"Sync now\". Only "
    "one sync runs at a time; requests during a run are folded into one more run after it. The switch "
    "in the sync row of the menu pauses and resumes the automatic syncs.<br><br>"

    "<b>Menu bar icon</b><br>"
    "The cloud in your panel's tray shows the state: grey when all is well, orange while a sync runs "
    "(the tooltip shows how far it has got) and red when the last sync failed or left a warning. Its "
    "menu shows the account in use with the free space on the server, the last error, and the commands. "
    "On a desktop without a tray, Tarnwick opens its Settings window instead.<br><br>"

    "<b>How to use</b><br>"
    "Open Settings, enter your server's address, user name and password, choose the protocol and press "
    "\"Test\"; syncing starts once the test has passed. Then work in the drive folder: choose "
    "\"Open Drive\" in the menu to open it in the file manager.<br><br>"

    "<b>Not in the sidebar?</b><br>"
    "Press \"Add to file manager favorites\" in Settings to add the drive to the file manager's sidebar "
    "(the GTK bookmarks and KDE's places). If it is still missing, restart the file manager, or drag the "
    "drive folder into the sidebar yourself.<br><br>"

    "<b>WebDAV</b><br>"
    "Enter the full address of your WebDAV folder, starting with https://. Some servers refuse to list "
    "folders you may not read, or treat names differently in letter case (e.g. Photos vs photos); "
    "such folders are left alone rather than deleted.<br><br>"

    "<b>FTPS options</b><br>"
    "Explicit TLS connects to the FTP port (usually 21) and then switches to TLS; implicit TLS speaks TLS "
    "from the first byte (usually port 990). Set the port in Settings to match your server. "
    "New accounts check the server's certificate. Test finds the listing method your server "
    "understands and the account keeps it; if the server refuses data connections, check its passive port "
    "settings or try other FTP clients on this computer.<br><br>"

    "<b>Settings &amp; sync</b><br>"
    "Settings holds your accounts (one is in use at a time), the connection test, the secure folder, "
    "the sync interval and the drive. Accounts can be mirrored through the cloud store, a folder your "
    "other computers sync, so they find the same accounts. \"Sync now\" in Settings or in the menu "
    "starts a sync at once and restarts the interval.<br><br>"

    "<b>Debug</b><br>"
    "Choose \"Debug\" in the menu to see the debug log. When Debug is on, app and sync steps are logged "
    "there; Copy puts the log on the clipboard for a bug report, and Clear log empties it.";

// Shown in the collapsed Secure Folder group. The folder name appears in both the first and the
// last paragraph, so a change to it must be made in both places. The help window decodes the text
// as UTF-8.
const char* const kSecureFolder =
    "Files in the folder @TarnVault at the top of your drive are encrypted (AES-256-GCM) before they are "
    "uploaded and decrypted after download; the server only ever sees encrypted contents.<br><br>"
    "<b>Key: Auto (keyring)</b><br>"
    "A random key is created and kept in your desktop's keyring. Other computers "
    "need the same key to read these files.<br><br>"
    "<b>Key: Custom password</b><br>"
    "The key is derived from a password you choose. Use the same password on every computer that "
    "syncs this account.<br><br>"
    "<b>No recovery:</b> if the key or the password is lost, the encrypted files cannot be recovered by "
    "anyone.<br><br>"
    "<b>Do not delete or rename @TarnVault.</b> Tarnwick recognises the secure folder by this name.";

// Shown in the collapsed Privacy group. It is a single paragraph, so it needs no <br> breaks, and
// the group's toggle serves as its heading.
const char* const kPrivacy =
    "Tarnwick talks only to the servers you configure and, when you switch it on, to the cloud store for "
    "account sync. It collects no analytics or usage data.";

} // namespace tarnwick::ui::HelpTexts
