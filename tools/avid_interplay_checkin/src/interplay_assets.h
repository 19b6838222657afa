// The part of the Interplay Assets web service that the check-in tool
// calls: CheckInAAF with the UserCredentials header, document/literal over
// SOAP 1.1. soapcpp2 makes the client code from this file.

//gsoap ns1 service name: AssetsPortBinding
//gsoap ns1 service namespace: http://avid.com/interplay/ws/assets
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal
//gsoap ns1 schema namespace: http://avid.com/interplay/ws/assets
//gsoap ns3 schema namespace: http://avid.com/interplay/ws/assets/types
//gsoap ns3 schema form: qualified

#import "stlvector.h"
#include <string>

class xsd__base64Binary {
 public:
  unsigned char* __ptr;
  int __size;
  char* id;
  char* type;
  char* options;
};

class ns3__UserCredentialsType {
 public:
  std::string Username 1;
  std::string Password 1;
};

class ns3__ErrorType {
 public:
  std::string* Code 0;
  std::string* Message 0;
  std::string* Details 0;
};

class ns3__ErrorListType {
 public:
  std::vector<ns3__ErrorType*> Error 0;
};

class ns3__CheckInAAFType {
 public:
  std::string InterplayURI 1;
  xsd__base64Binary AAF 1;
};

class ns3__CheckInAAFResponseType {
 public:
  ns3__ErrorListType* Errors 0;
  std::string* InterplayURI 0;
};

struct SOAP_ENV__Header {
  mustUnderstand ns3__UserCredentialsType* ns3__UserCredentials;
};

//gsoap ns1 service method-style: CheckInAAF document
//gsoap ns1 service method-encoding: CheckInAAF literal
//gsoap ns1 service method-action: CheckInAAF ""
//gsoap ns1 service method-input-header-part: CheckInAAF ns3__UserCredentials
int __ns1__CheckInAAF(ns3__CheckInAAFType* ns3__CheckInAAF, ns3__CheckInAAFResponseType& ns3__CheckInAAFResponse);
