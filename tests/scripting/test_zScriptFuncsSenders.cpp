// Script message senders on a simulated machine: the mailslot, syslog over UDP and e-mail over
// SMTP, against small peers of the test itself on 127.0.0.1.

#include <gtest/gtest.h>

#include "ScriptHostFixture.h"
#include "core/zHash.h"
#include "support/NetServers.h"

namespace {

using scripttest::U8;

class SenderFuncsTest : public scripttest::ScriptHostTest {
 protected:
  SenderFuncsTest() {
    DebugLogEnabled = true;
    ThreadLogger()->OnAddToDebugLog = [this](const String& m) { debug.push_back(U8(m)); };
  }
  ~SenderFuncsTest() override {
    DebugLogEnabled = false;
    ThreadLogger()->OnAddToDebugLog = nullptr;
  }
  bool Debugged(const std::string& part) const {
    for (const std::string& d : debug)
      if (d.find(part) != std::string::npos) return true;
    return false;
  }
  std::string Server(int port) const { return "127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> debug;
};

TEST_F(SenderFuncsTest, MessengerToAHostWithoutTheMailslotAnswersFalse) {
  EXPECT_EQ(Eval("SendNetMessage('nosuchhost', 'me', 'you', 'hello')"), "False");
  EXPECT_TRUE(Logged("$QVT0620"));
}

TEST_F(SenderFuncsTest, SyslogSendsTheTrimmedLineAsOneDatagram) {
  testsupport::UdpReceiver udp;
  ASSERT_GT(udp.Port(), 0);
  const std::string port = std::to_string(udp.Port());
  EXPECT_EQ(Eval("SendSyslogMessage(' 127.0.0.1: " + port + " ', '  <13>qvt: found it  ')"),
            "True");
  EXPECT_TRUE(Logged("$QVT0619"));
  std::string got;
  ASSERT_TRUE(udp.Receive(got));
  EXPECT_EQ(got, "<13>qvt: found it");  // nothing added, nothing left around it
  // ANSI bytes of the machine's code page
  EXPECT_EQ(Eval("SendSyslogMessage('localhost:" + port + "', 'caf' + Chr(233))"), "True");
  ASSERT_TRUE(udp.Receive(got));
  EXPECT_EQ(got, "caf\xE9");
  // letters after the colon: the default port 514, so nothing reaches this one
  EXPECT_EQ(Eval("SendSyslogMessage('127.0.0.1:x" + port + "', 'elsewhere')"), "True");
  EXPECT_FALSE(udp.Receive(got, 300));
  // nothing to send, nowhere to send it
  EXPECT_EQ(Eval("SendSyslogMessage('127.0.0.1:" + port + "', '   ')"), "False");
  EXPECT_EQ(Eval("SendSyslogMessage(' :" + port + "', 'x')"), "False");
  EXPECT_EQ(Eval("SendSyslogMessage('no.such.host', 'x')"), "False");
  EXPECT_FALSE(udp.Receive(got, 300));
}

TEST_F(SenderFuncsTest, EmailWithAttachmentsAndAnEncodedSubject) {
  sim.File('C', "data/report.txt", "line one\r\n.dot line\r\n");
  testsupport::SmtpServer smtp({});
  const std::string script =
      "SendEmailMessage('" + Server(smtp.Port()) +
      "', 'qvt@example.org', 'Admin <admin@example.org>; ops@example.org', "
      "'\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 QVT', '<b>found</b>', False, 'u', 'p', "
      "'', 'C:\\data\\missing.txt', 'C:/data/report.txt')";
  EXPECT_EQ(Eval(script), "True") << testing::PrintToString(debug);
  EXPECT_TRUE(Logged("$QVT0621"));
  EXPECT_EQ(smtp.From(), "qvt@example.org");
  EXPECT_EQ(smtp.Recipients(), (std::vector<std::string>{"admin@example.org", "ops@example.org"}));
  const std::string data = smtp.Data();
  // the Cyrillic subject as an encoded word of its UTF-8 bytes
  EXPECT_NE(data.find("Subject: =?UTF-8?B?" +
                      EncodeBase64("\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 QVT") + "?="),
            std::string::npos)
      << data;
  EXPECT_NE(data.find("X-Mailer: QVT"), std::string::npos);
  EXPECT_NE(data.find("Content-Type: text/html; charset=UTF-8"), std::string::npos);
  EXPECT_NE(data.find(EncodeBase64("<b>found</b>")), std::string::npos);
  // Named by the file's name alone, also through a path written with "/".
  EXPECT_NE(data.find("filename=\"report.txt\""), std::string::npos);
  EXPECT_EQ(data.find("data/report.txt"), std::string::npos);
  EXPECT_NE(data.find(EncodeBase64("line one\r\n.dot line\r\n")), std::string::npos);
  EXPECT_EQ(data.find("missing.txt"), std::string::npos);
  // the attachment's slot is the one logged; no login was asked for
  EXPECT_TRUE(
      Debugged("SMTP: \xD0\xB4\xD0\xBE\xD0\xB1\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB5\xD0\xBD\xD0"
               "\xBE \xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 3, "));
  EXPECT_FALSE(Debugged("\xD0\xB2\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 2"));
  EXPECT_TRUE(Debugged(", \xD1\x83\xD1\x81\xD0\xBF\xD0\xB5\xD1\x88\xD0\xBD\xD0\xBE"));  // успешно
  for (const std::string& cmd : smtp.Commands()) EXPECT_NE(cmd.substr(0, 4), "AUTH");
}

TEST_F(SenderFuncsTest, EmailAuthenticatesAndTriesStartTlsWhereOffered) {
  testsupport::SmtpServer smtp({true, true});
  const std::string password = "s3cret-Pw";
  EXPECT_EQ(Eval("SendEmailMessage('" + Server(smtp.Port()) +
                 "', 'qvt@example.org', 'admin@example.org', 'plain subject', 'x', True, "
                 "'mailer', '" +
                 password + "', '', '', '')"),
            "True")
      << testing::PrintToString(debug);
  EXPECT_EQ(smtp.AuthUser(), "mailer");
  EXPECT_EQ(smtp.AuthPassword(), password);
  bool askedTls = false;
  for (const std::string& cmd : smtp.Commands()) askedTls = askedTls || cmd == "STARTTLS";
  EXPECT_TRUE(askedTls);
  EXPECT_NE(smtp.Data().find("Subject: plain subject\r\n"), std::string::npos);
  // the password appears in no log line
  for (const std::string& d : debug) EXPECT_EQ(d.find(password), std::string::npos) << d;
  for (auto& [m, l] : log) EXPECT_EQ(U8(m).find(password), std::string::npos);
}

TEST_F(SenderFuncsTest, EmailFailuresAnswerFalseWithTheReason) {
  int port = 0;
  const int closed = testsupport::ListenLoopback(port);
  ASSERT_GE(closed, 0);
  close(closed);  // nobody listens there any more
  EXPECT_EQ(Eval("SendEmailMessage('127.0.0.1:" + std::to_string(port) +
                 "', 'a@b', 'c@d', 's', 'm', False, '', '', '', '', '')"),
            "False");
  EXPECT_TRUE(
      Debugged("SMTP: \xD0\x9E\xD1\x82\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xBA\xD0\xB0 "
               "\xD0\xBD\xD0\xB0 c@d, \xD0\x9E\xD0\xA8\xD0\x98\xD0\x91\xD0\x9A\xD0\x90 "));
  // a recipient that would smuggle a command, a server text that is no server, no recipient
  testsupport::SmtpServer smtp({});
  const std::string s = Server(smtp.Port());
  EXPECT_EQ(Eval("SendEmailMessage('" + s +
                 "', 'a@b', 'c@d' + #13#10 + 'RCPT TO:<e@f>', 's', 'm', "
                 "False, '', '', '', '', '')"),
            "False");
  EXPECT_EQ(Eval("SendEmailMessage('user@" + s +
                 "', 'a@b', 'c@d', 's', 'm', False, '', '', '', "
                 "'', '')"),
            "False");
  EXPECT_EQ(
      Eval("SendEmailMessage('" + s + "', 'a@b', ' ; ', 's', 'm', False, '', '', '', '', '')"),
      "False");
  EXPECT_TRUE(smtp.Recipients().empty());
}

}  // namespace
