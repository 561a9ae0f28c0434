#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QCoreApplication;
class QQmlApplicationEngine;
class QQuickWindow;

namespace tolvane {

class NetworkWatch;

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

/// Gets the connection to the login endpoint ready (TCP and TLS) ahead of the press, so that a press only
/// probes and posts: once the window has shown its first frame, and again whenever the person shows intent
/// (a field takes focus, a key is typed, the window becomes active) or the network comes back, while the
/// window can be used and the device is online. Nothing runs while nobody acts: no timer, no retry (the
/// client prepares at most one at a time, and at most one every few seconds). Sends nothing of a login; a
/// failure is silent. watch: the network as the login's client tells of it (HttpClient::network(), which
/// speaks once the client has dropped what it kept of the old network); with none, the network's coming
/// back is not watched. prepare asks for the connection (LoginDataSource::prepare()); it may throw, which
/// is logged.
void prepareLoginOnIntent(QQuickWindow* window, NetworkWatch* watch, std::function<void()> prepare);

/// Start-up: registers every component, and only when that succeeded loads the shell into the engine.
/// When init fails the task fails with its error and no window is ever created.
QCoro::Task<> start(QQmlApplicationEngine& engine);

} // namespace tolvane
