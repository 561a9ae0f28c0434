#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QCoreApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace tolvane {

/// Loads the shell into the engine by its module and type name (Tolvane in the module Tolvane), as the
/// engine finds any QML type, not by a resource path.
void loadShell(QQmlApplicationEngine& engine);

/// Gives the app its name, version, organisation and desktop entry id (which Wayland compositors match the
/// window with), then reads the command line: --help and --version print and give the exit code; an unknown
/// option prints the usage and gives a failing one. Empty when the app should start. Qt's own options
/// (-platform, ...) have been taken out of the arguments before this runs.
std::optional<int> identifyAndReadCommandLine(QCoreApplication& app);

/// Makes every login page take its machine from the registry (a new LoginBloc for each page).
void connectPagesToRegistry();

/// How often, while the window shows, the login's connection is asked to be ready (prepareLoginWhenShown).
inline constexpr std::chrono::milliseconds kKeepLoginReadyEvery{2'000};

/// Once the window has shown its first frame, gets the connection to the login endpoint ready (TCP and TLS)
/// while the user types, so that a press only probes and posts; and keeps it ready while the window shows,
/// however long the user takes: every `every` it is asked for again, which costs nothing while it stands and
/// makes it anew once the service has closed it (one handshake a close, before the press rather than after
/// it). Sends nothing of a login; a failure is silent.
void prepareLoginWhenShown(QQuickWindow* window, std::chrono::milliseconds every = kKeepLoginReadyEvery);

/// Start-up: registers every component, and only when that succeeded loads the shell into the engine.
/// When init fails the task fails with its error and no window is ever created.
QCoro::Task<> start(QQmlApplicationEngine& engine);

} // namespace tolvane
