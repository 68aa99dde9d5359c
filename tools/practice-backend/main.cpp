// velantrix-practice-backend: the reference practice backend on a loopback port.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "backend_server.h"
#include "backend_store.h"

namespace {

// Runs the practice backend as a command-line program in one of two modes: a server that opens the
// SQLite store, installs the routes, binds, prints a ready line and serves until SIGINT or
// SIGTERM, or a client subcommand that asks a running server over HTTP to complete its newest
// pending session. The ready line is printed only after the port is bound, so a launcher reading
// stdout can connect at once. --demo runs after that and looks up the demo practice by name, so
// each restart adds a PIN but no second practice.
constexpr const char* kUsage =
    "Usage: velantrix-practice-backend --db FILE [--port P] [--listen ADDRESS] [--demo]\n"
    "       velantrix-practice-backend complete-newest [--url URL] [--practice ID]\n"
    "  --db FILE         SQLite database (created if missing; kept across restarts)\n"
    "  --port P          TCP port (default 8787; 0 picks a free one)\n"
    "  --listen ADDRESS  address to listen on (default 127.0.0.1); the admin API under /admin/\n"
    "                    answers loopback peers only\n"
    "  --demo            create a demo practice (once) and print a fresh one-time pairing PIN\n"
    "The first line on stdout is \"Praxis-Backend bereit: http://ADDRESS:PORT\".\n"
    "complete-newest asks a running backend (default http://127.0.0.1:8787) to complete the newest\n"
    "pending session with a sample report of three sections.\n";

// The admin call behind `complete-newest`; prints the completed session's id.
int complete_newest(int argc, char** argv) {
  std::string url = "http://127.0.0.1:8787";
  nlohmann::json body = nlohmann::json::object();
  // Options start at index 2 because argv[1] is the subcommand; without --practice the body sent
  // is "{}".
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--url" && i + 1 < argc) {
      url = argv[++i];
    } else if (arg == "--practice" && i + 1 < argc) {
      body["practiceId"] = argv[++i];
    } else {
      std::cerr << "Unbekanntes Argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  httplib::Client client(url);
  client.set_connection_timeout(5, 0);
  auto res = client.Post("/admin/sessions/complete-newest", body.dump(), "application/json");
  if (!res) {
    std::cerr << "Praxis-Backend unter " << url << " nicht erreichbar\n";
    return 1;
  }
  // Parsing without exceptions yields a discarded value for a non-JSON body, so the error branch
  // then prints the raw body instead.
  auto answer = nlohmann::json::parse(res->body, nullptr, false);
  if (res->status != 200) {
    std::cerr << (answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>() : res->body) << "\n";
    return 1;
  }
  std::cout << "Sitzung " << answer.value("sessionId", "") << " abgeschlossen (Beispielbefund mit drei Abschnitten)."
            << std::endl;
  return 0;
}

constexpr const char* kDemoPracticeName = "Demo-Praxis";
// One day in milliseconds.
constexpr std::int64_t kDemoPinTtlMs = 24 * 60 * 60 * 1000;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "complete-newest") return complete_newest(argc, argv);
  std::string db_path, listen = "127.0.0.1";
  int port = 8787;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument as this option's value and exits with code 2 when none follows.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "Wert fehlt für " << arg << "\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--db") db_path = value();
    else if (arg == "--port") {
      std::string text = value();
      char* end = nullptr;
      long parsed = std::strtol(text.c_str(), &end, 10);
      // *end catches trailing text: "80x" is refused, while "0" passes and later asks for any free
      // port.
      if (text.empty() || *end || parsed < 0 || parsed > 65535) {
        std::cerr << "Ungültiger Port: " << text << "\n";
        return 2;
      }
      port = static_cast<int>(parsed);
    } else if (arg == "--listen") listen = value();
    else if (arg == "--demo") demo = true;
    else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "Unbekanntes Argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (db_path.empty()) {
    std::cerr << "--db fehlt\n" << kUsage;
    return 2;
  }

  // SIGINT and SIGTERM end the server cleanly: blocked here (and so in every server thread) and
  // taken by one waiting thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a socket the peer has closed then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  try {
    // store is declared before server, so it is destroyed after it and outlives the routes that
    // refer to it.
    vx::backend::BackendStore store(db_path);
    const vx::core::Clock& clock = vx::core::system_clock();
    httplib::Server server;
    server.set_payload_max_length(64 * 1024 * 1024);
    // Headers and body go out in separate writes; without this each answer waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    vx::backend::install_routes(server, store, clock);

    // bind_to_any_port returns the chosen port or a negative value; bind_to_port reports only
    // success, so the requested port is reused as the bound one.
    int bound = port == 0 ? server.bind_to_any_port(listen) : (server.bind_to_port(listen, port) ? port : -1);
    if (bound <= 0) {
      std::cerr << "Port " << port << " auf " << listen << " kann nicht belegt werden\n";
      return 1;
    }
    // IPv6 addresses contain colons and need brackets in a URL, so ::1 is printed as [::1].
    std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
    std::cout << "Praxis-Backend bereit: http://" << host << ":" << bound << std::endl;

    if (demo) {
      auto practice = store.findPracticeByName(kDemoPracticeName);
      if (!practice) practice = store.createPractice(kDemoPracticeName, std::nullopt);
      auto now = vx::core::unix_millis(clock.now());
      auto pin = store.createPin(practice->practiceId, now, kDemoPinTtlMs);
      std::cout << kDemoPracticeName << " " << practice->practiceId << ": Kopplungs-PIN " << pin.pin << " (einmalig, gültig bis "
                << vx::core::format_iso_utc(vx::core::from_unix_millis(pin.expiresAtMs)) << ")" << std::endl;
    }

    std::thread stopper([&server, stop_signals] {
      int received = 0;
      sigwait(&stop_signals, &received);
      server.stop();
    });
    // Blocks until server.stop() is called or the listener fails; false reports failure and
    // becomes exit code 1.
    bool served = server.listen_after_bind();
    if (stopper.joinable()) {
      // The server ended by itself: wake the waiting thread so it can be joined.
      pthread_kill(stopper.native_handle(), SIGTERM);
      // The SIGTERM sent is blocked in every thread, so it stays pending for sigwait instead of
      // ending the process.
      stopper.join();
    }
    return served ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "Praxis-Backend: " << e.what() << "\n";
    return 1;
  }
}
