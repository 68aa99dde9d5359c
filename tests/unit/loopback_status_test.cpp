// What the operator reads about the loopback endpoint: the activity log's line and the status
// answer's "loopback" member, for each way the endpoint can fail to serve.
#include "host/loopback/loopback_status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vx::host {
namespace {

// Closing sentences that end every notice for an endpoint that is not listening. The
// unchecked-peers notice in the last case ends differently and has no restart advice.
constexpr const char* kTail =
    " Die Web-App kann an diesem Arbeitsplatz keinen Text einfügen. Das Programm beenden und die Bridge neu "
    "starten.";

// Each case pairs a status with the exact notice expected. There is no notice when the endpoint
// listens and peers were checked. Otherwise the notice is the address prefix, a cause and, for the
// not-listening cases, the shared tail.
TEST(LoopbackStatus, NoticesNameTheCauseAndWhoHoldsThePort) {
  // The four holders fill account, user, pid and program less and less. Each fallback wording
  // reaches the notice once: program with PID and user, user alone, account number alone, and PID
  // with user but no program.
  const PortHolder visible{"1001", "anna", 4711, "python3.11"};
  const PortHolder user_only{"1002", "bernd", std::nullopt, std::nullopt};
  const PortHolder no_name{"1003", std::nullopt, std::nullopt, std::nullopt};
  const PortHolder no_program{"0", "root", 17, std::nullopt};
  // The status aggregate's fields run port, listening, errno, holder, then whether peers could be
  // checked.
  struct Case {
    LoopbackStatus status;
    std::optional<std::string> notice;
  };
  const std::string prefix = "Loopback-Schnittstelle 127.0.0.1:12480 nicht aktiv: ";
  const Case cases[] = {
      {{12480, true, 0, std::nullopt, true}, std::nullopt},
      {{12480, false, EADDRINUSE, visible, true},
       prefix + "Der Port ist belegt von „python3.11“ (PID 4711, Benutzer anna)." + kTail},
      {{12480, false, EADDRINUSE, user_only, true},
       prefix + "Der Port ist belegt von einem Programm des Benutzers bernd." + kTail},
      {{12480, false, EADDRINUSE, no_name, true},
       prefix + "Der Port ist belegt von einem Programm des Benutzerkontos 1003." + kTail},
      {{12480, false, EADDRINUSE, no_program, true},
       prefix + "Der Port ist belegt von einem Programm (PID 17, Benutzer root)." + kTail},
      {{12480, false, EADDRINUSE, std::nullopt, true},
       prefix + "Der Port ist von einem anderen Programm belegt." + kTail},
      {{12480, false, EACCES, std::nullopt, true},
       prefix + "Der Port kann nicht geöffnet werden: Permission denied (os error 13)." + kTail},
      {{12480, true, 0, std::nullopt, false},
       "Loopback-Schnittstelle 127.0.0.1:12480 lehnt alle Anfragen ab: Das System gibt nicht preis, welchem "
       "Benutzer eine Verbindung gehört (Netlink-Socket-Diagnose und /proc/net/tcp nicht lesbar). Die Web-App kann "
       "an diesem Arbeitsplatz keinen Text einfügen."},
  };
  // The streamed expected notice identifies the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(loopback_notice(c.status), c.notice) << c.notice.value_or("(none)");
}

TEST(LoopbackStatus, StatusDocument) {
  // A listening endpoint with checked peers gives only address and listening, with no error,
  // holder or message member.
  EXPECT_EQ(loopback_status_document({12480, true, 0, std::nullopt, true}).dump(),
            R"({"address":"127.0.0.1:12480","listening":true})");
  const LoopbackStatus taken{12480, false, EADDRINUSE, PortHolder{"1001", "anna", 4711, "python3.11"}, true};
  // The whole dump is compared, so the member order is part of the contract. The message is the
  // notice itself, run through nlohmann::json so its quotes and umlauts are escaped exactly as the
  // document escapes them.
  EXPECT_EQ(loopback_status_document(taken).dump(),
            R"x({"address":"127.0.0.1:12480","listening":false,"error":"Address already in use (os error 98)",)x"
            R"x("holder":{"account":"1001","user":"anna","pid":4711,"program":"python3.11"},"message":)x" +
                nlohmann::json(*loopback_notice(taken)).dump() + "}");
  // Listening but with peers unchecked adds peersChecked false and carries the same text
  // loopback_notice returns as message.
  const auto unchecked = loopback_status_document({12480, true, 0, std::nullopt, false});
  EXPECT_EQ(unchecked["peersChecked"], false);
  EXPECT_EQ(unchecked["message"], *loopback_notice({12480, true, 0, std::nullopt, false}));
}

}  // namespace
}  // namespace vx::host
