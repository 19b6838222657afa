// The mail's text and the SMTP reply reader.
#include <gtest/gtest.h>

#include "mail_message.h"
#include "smtp_reply.h"

namespace {

using namespace vorlan::mail;

TEST(SmtpReplyReader, TakesTheLastLineOfEachReplyWhateverTheReads) {
  const std::string bytes =
      "220 smtp.test ESMTP\r\n250-smtp.test\r\n250-SIZE 1000\r\n250 AUTH LOGIN\r\n334 VXNlcm5hbWU6\n35\r\n";
  for (size_t piece : {1u, 2u, 5u, 1000u}) {
    SCOPED_TRACE(piece);
    SmtpReplyReader reader;
    std::vector<std::string> codes;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      reader.feed(std::string_view(bytes).substr(at, piece));
      while (auto code = reader.nextReply()) codes.push_back(*code);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"220", "250", "334", "35"}));
  }
  SmtpReplyReader partial;
  partial.feed("250-first\r\n250 las");
  EXPECT_FALSE(partial.nextReply());
  partial.feed(std::string(100000, 'x'));
  partial.feed("\r\n");
  EXPECT_EQ(partial.nextReply(), "250");
}

TEST(MailMessage, HeaderValuesMustBeSingleLines) {
  EXPECT_TRUE(isSingleLine("boss@example.test"));
  for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3)})
    EXPECT_FALSE(isSingleLine(bad));
  EXPECT_TRUE(isEnvelopeAddress("boss@example.test"));
  for (const std::string& bad : std::vector<std::string>{"a@x> NOTIFY=NEVER", "<a@x", "a@x\r\nRSET"})
    EXPECT_FALSE(isEnvelopeAddress(bad));
}

TEST(MailMessage, LinesEndInCrLfAndDotsAreStuffed) {
  const std::string message = composeMessage({"t@x", "f@x", "S", ".a\nb\r\nc\r.", 0});
  EXPECT_EQ(message,
            "To: t@x\r\nFrom: f@x\r\nSubject: S\r\nDate: Thu, 01 Jan 1970 00:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=sjq7tu8gj4kf9b0xk4jo\r\n\r\n--sjq7tu8gj4kf9b0xk4jo\r\n"
            "Content-Type: text/plain\r\n\r\n..a\r\nb\r\nc\r\n..\r\n\r\n--sjq7tu8gj4kf9b0xk4jo--");
  EXPECT_EQ(boundaryFor("x sjq7tu8gj4kf9b0xk4jo sjq7tu8gj4kf9b0xk4jo1"), "sjq7tu8gj4kf9b0xk4jo2");
  EXPECT_EQ(subjectHeader("plain"), "plain");
  EXPECT_EQ(subjectHeader("f\xc3\xbcr"), "=?UTF-8?B?ZsO8cg==?=");
  EXPECT_EQ(subjectHeader("f\xfcr"), "=?UTF-8?B?ZsO8cg==?=");
  EXPECT_EQ(base64("reports@example.test"), "cmVwb3J0c0BleGFtcGxlLnRlc3Q=");
}

}  // namespace
