#include "email_sender.h"

#include <cstdlib>
#include <iostream>

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <openssl/x509.h>

#include "mail_message.h"

namespace vorlan::mail {
namespace {

constexpr int kIdle = 10;

// What each state waits for, and the command that answers it; the state
// then moves one on (the last answer, to the message, sends QUIT and goes
// idle).
struct DialogueStep {
  const char* expected;
  enum { Ehlo, AuthLogin, User, Password, MailFrom, RcptTo, Data, Message, Quit } command;
};
constexpr DialogueStep kDialogue[] = {
    {"220", DialogueStep::Ehlo},     {"250", DialogueStep::Ehlo},   {"250", DialogueStep::AuthLogin},
    {"334", DialogueStep::User},     {"334", DialogueStep::Password}, {"235", DialogueStep::MailFrom},
    {"250", DialogueStep::RcptTo},   {"250", DialogueStep::Data},   {"354", DialogueStep::Message},
    {"250", DialogueStep::Quit},
};

// The system's authorities (Qt finds them on demand), and with
// SSL_CERT_FILE those in that file too. Qt would not read the variable, and
// any authority set by hand ends the loading on demand, so then the
// system's bundle is read as well (OpenSSL's default file, one file, which
// is much quicker than Qt's reading of the whole certificate folder).
QSslConfiguration verifyingConfiguration() {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const char* file = std::getenv("SSL_CERT_FILE");
  if (!file || !*file) return configuration;
  const QString bundle = QString::fromLocal8Bit(X509_get_default_cert_file());
  QList<QSslCertificate> authorities = QFile::exists(bundle) ? QSslCertificate::fromPath(bundle, QSsl::Pem)
                                                             : QSslConfiguration::systemCaCertificates();
  authorities += QSslCertificate::fromPath(QString::fromLocal8Bit(file), QSsl::Pem);
  configuration.setCaCertificates(authorities);
  return configuration;
}

constexpr qint64 kReadBufferBytes = 64 * 1024;

}  // namespace

EmailSender::EmailSender(SmtpAccount account, SmtpLimits limits)
    : account_(std::move(account)), limits_(limits), socket_(std::make_unique<QSslSocket>()),
      dialogueTimer_(std::make_unique<QTimer>()) {
  socket_->setSslConfiguration(verifyingConfiguration());
  // The socket holds at most this much of what the server sent and not yet
  // read (its default holds all of it): a server that floods a reply while
  // the tool waits for the processor would otherwise have its bytes kept,
  // the kernel's buffers' worth (some 32 MB) and their decrypted copy, again
  // and again.
  socket_->setReadBufferSize(kReadBufferBytes);
  dialogueTimer_->setSingleShot(true);
}

EmailSender::~EmailSender() = default;

int EmailSender::sendMail(const std::string& recipient, const std::string& message) {
  if (state_ != kIdle) return 0;
  std::cerr << "is SSL support" << (QSslSocket::supportsSsl() ? 1 : 0)
            << QSslSocket::sslLibraryBuildVersionString().toStdString()
            << QSslSocket::sslLibraryVersionString().toStdString() << "\n";
  message_ = message;
  recipient_ = recipient;
  state_ = 0;
  socket_->connectToHostEncrypted(QString::fromStdString(account_.host), account_.port);
  // Connected means verified: a refused connection, an untrusted
  // certificate or a wrong name all end here, before a byte is sent.
  if (!socket_->waitForEncrypted(static_cast<int>(limits_.connect.count()))) {
    socket_->abort();
    state_ = kIdle;
    return 1;
  }
  return 0;
}

int EmailSender::runDialogue() {
  QEventLoop loop;
  QObject::connect(socket_.get(), &QSslSocket::readyRead, &loop, [this] { readReplies(); });
  QObject::connect(socket_.get(), &QSslSocket::disconnected, &loop, [this] { finish(); });
  QObject::connect(socket_.get(), &QSslSocket::errorOccurred, &loop, [this](QAbstractSocket::SocketError) {
    readReplies();
    finish();
  });
  QObject::connect(dialogueTimer_.get(), &QTimer::timeout, &loop, [this] { finish(); });
  dialogueTimer_->start(static_cast<int>(limits_.dialogue.count()));
  // Replies that arrived during the handshake are read once the loop runs.
  QTimer::singleShot(0, &loop, [this] { readReplies(); });
  loop_ = &loop;
  if (!finished_) loop.exec();
  loop_ = nullptr;
  dialogueTimer_->stop();
  socket_->abort();
  return finishedResult_;
}

void EmailSender::send(const std::string& command) {
  socket_->write(command.data(), static_cast<qint64>(command.size()));
  socket_->flush();
}

void EmailSender::readReplies() {
  if (finished_) return;
  const QByteArray bytes = socket_->readAll();
  replies_.feed(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  while (!finished_) {
    const std::optional<std::string> code = replies_.nextReply();
    if (!code) return;
    if (state_ == kIdle || *code != kDialogue[state_].expected) {
      finish();
      return;
    }
    switch (kDialogue[state_].command) {
      case DialogueStep::Ehlo: send("EHLO localhost\r\n"); break;
      case DialogueStep::AuthLogin: send("AUTH LOGIN\r\n"); break;
      case DialogueStep::User: send(base64(account_.user) + "\r\n"); break;
      case DialogueStep::Password: send(base64(account_.password) + "\r\n"); break;
      case DialogueStep::MailFrom: send("MAIL FROM:<" + account_.user + ">\r\n"); break;
      case DialogueStep::RcptTo: send("RCPT TO:<" + recipient_ + ">\r\n"); break;
      case DialogueStep::Data: send("DATA\r\n"); break;
      case DialogueStep::Message: send(message_ + "\r\n.\r\n"); break;
      case DialogueStep::Quit: send("QUIT\r\n"); break;
    }
    state_ = state_ == 9 ? kIdle : state_ + 1;
  }
}

// The dialogue ends: well when the server had accepted the mail (the state
// is idle again), badly otherwise.
void EmailSender::finish() {
  if (finished_) return;
  finished_ = true;
  finishedResult_ = state_ == kIdle ? 0 : 1;
  state_ = kIdle;
  if (loop_) loop_->exit(finishedResult_);
}

}  // namespace vorlan::mail
