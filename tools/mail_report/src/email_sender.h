#pragma once
// Sends one mail over SMTP on a TLS connection from the first byte, with
// the LOGIN authentication, driven by the Qt event loop: each reply of the
// server is answered with the next command of the dialogue.
//
// The server's certificate and name are always verified, against the
// system's authorities and those in the file that SSL_CERT_FILE names.
#include <chrono>
#include <memory>
#include <string>

#include "smtp_reply.h"

class QSslSocket;
class QEventLoop;
class QTimer;

namespace vorlan::mail {

struct SmtpAccount {
  std::string user;      // login name and sender address
  std::string password;
  std::string host;
  uint16_t port = 0;
};

struct SmtpLimits {
  std::chrono::milliseconds connect{30000};    // connection and TLS handshake
  std::chrono::milliseconds dialogue{120000};  // everything after it
};

class EmailSender {
 public:
  EmailSender(SmtpAccount account, SmtpLimits limits);
  ~EmailSender();
  EmailSender(const EmailSender&) = delete;
  EmailSender& operator=(const EmailSender&) = delete;

  // Connects and waits for the TLS handshake. 1 when no verified connection
  // came about within the connect limit (nothing is sent then), else 0, after
  // which the caller runs the event loop; 0 with nothing done when a dialogue
  // is already under way.
  int sendMail(const std::string& recipient, const std::string& message);

  // The event loop's result: 0 when the dialogue ran to its end, 1 when it
  // stopped before (a reply out of turn, the peer gone, the limit passed).
  int runDialogue();

 private:
  void readReplies();
  void finish();
  void send(const std::string& command);

  SmtpAccount account_;
  SmtpLimits limits_;
  std::unique_ptr<QSslSocket> socket_;
  std::unique_ptr<QTimer> dialogueTimer_;
  SmtpReplyReader replies_;
  std::string message_;
  std::string recipient_;
  int state_ = 10;
  bool finished_ = false;
  int finishedResult_ = 1;
  QEventLoop* loop_ = nullptr;  // while runDialogue runs
};

}  // namespace vorlan::mail
