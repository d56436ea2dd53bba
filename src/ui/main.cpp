// The tray application: the same core as the CLI, shown through a tray icon and windows.
#include "remote/sftp/SshLibrary.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    tarnwick::initializeSshLibrary(); // before Qt or anything else starts a thread
    QApplication application(argc, argv);
    application.setApplicationName("Tarnwick");
    // The tray icon is the only window at first; closing a window must not quit.
    application.setQuitOnLastWindowClosed(false);

    QMenu menu;
    QObject::connect(menu.addAction("Quit Tarnwick"), &QAction::triggered, &application, &QApplication::quit);

    QSystemTrayIcon trayIcon(QIcon::fromTheme("folder-remote"));
    trayIcon.setToolTip("Tarnwick");
    trayIcon.setContextMenu(&menu);
    trayIcon.show();
    return application.exec();
}
