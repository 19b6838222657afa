#include "vorlan/http/tls_client.h"

#include <mutex>

#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vorlan::http {

Poco::Net::Context::Ptr tlsClientContext(const std::string& host) {
  Poco::Net::Context::Params params;
  params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
  params.verificationDepth = 9;
  params.loadDefaultCAs = true;
  params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
  Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  // The name (or address) check is part of the chain check itself.
  X509_VERIFY_PARAM* check = SSL_CTX_get0_param(context->sslContext());
  if (X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) != 1 &&
      X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size()) != 1)
    throw Poco::Net::SSLContextException("cannot check the name " + host);
  // A certificate that does not verify is refused, never put to a console
  // prompt (the library's default handler) or accepted.
  static std::once_flag once;
  std::call_once(once, [&] {
    Poco::Net::SSLManager::instance().initializeClient(
        nullptr, new Poco::Net::RejectCertificateHandler(false), context);
  });
  return context;
}

}  // namespace vorlan::http
