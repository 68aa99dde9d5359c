/*
 * Checks that authFailureText turns the sign-in service's HTTP answers and network failures into
 * fixed German messages that never show raw JSON, and which refresh error codes
 * isDefinitiveRefreshFailure treats as ending a kept sign-in.
 */
#include "core/cloud/auth_error_text.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace {

TEST(AuthErrorText, ServiceAnswersBecomeGermanTextsWithoutJson) {
  struct Case {
    HttpResult result;
    std::string text;
  };
  // Builds a result for an answer that did arrive, with no transport failure recorded.
  auto answer = [](int status, std::string body) {
    return HttpResult{HttpResponse{status, std::move(body)}, HttpFailure::none, ""};
  };
  // The texts are chosen from the error message code even when detail follows " : ", from
  // API_KEY_INVALID found in details, from an unknown bare code shown in parentheses, and
  // otherwise from the HTTP status: a message that is not a bare code gives "HTTP 400", and a 503
  // gives the service-down text.
  std::vector<Case> cases = {
      {answer(400, R"({"error":{"code":400,"message":"INVALID_PASSWORD","errors":[]}})"), "Das Passwort ist falsch."},
      {answer(400, R"({"error":{"code":400,"message":"EMAIL_NOT_FOUND"}})"),
       "Zu dieser E-Mail-Adresse gibt es kein Konto."},
      {answer(
           400,
           R"({"error":{"message":"TOO_MANY_ATTEMPTS_TRY_LATER : Access to this account has been temporarily disabled"}})"),
       "Zu viele Anmeldeversuche. Bitte später erneut versuchen."},
      {answer(
           400,
           R"({"error":{"message":"API key not valid. Please pass a valid API key.","details":[{"reason":"API_KEY_INVALID"}]}})"),
       "Die Cloud-Anmeldung ist auf diesem Rechner falsch eingerichtet (API-Schlüssel)."},
      {answer(400, R"({"error":{"message":"SOMETHING_NEW"}})"), "Anmeldung fehlgeschlagen (SOMETHING_NEW)."},
      {answer(400, R"({"error":{"message":"a sentence with {\"json\": 1}"}})"), "Anmeldung fehlgeschlagen (HTTP 400)."},
      {answer(503, "<html>"), "Der Anmeldedienst antwortet nicht. Bitte später erneut versuchen."},
      {HttpResult{std::nullopt, HttpFailure::no_response, "Could not connect"}, kAuthNetworkErrorText},
  };
  for (const auto& c : cases) EXPECT_EQ(authFailureText(c.result), c.text);
}

TEST(AuthErrorText, OnlyTheServiceSayingSoEndsAKeptSignIn) {
  // Only these four codes end the sign-in; an empty code, a key or quota problem, or a bad grant
  // type leave it in place.
  for (const char* code : {"TOKEN_EXPIRED", "INVALID_REFRESH_TOKEN", "USER_DISABLED", "USER_NOT_FOUND"})
    EXPECT_TRUE(isDefinitiveRefreshFailure(code)) << code;
  for (const char* code : {"", "API_KEY_INVALID", "QUOTA_EXCEEDED", "INVALID_GRANT_TYPE"})
    EXPECT_FALSE(isDefinitiveRefreshFailure(code)) << code;
}

}  // namespace
}  // namespace vx::core
