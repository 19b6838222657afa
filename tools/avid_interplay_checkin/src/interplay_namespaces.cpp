// The XML namespaces of the Interplay Assets messages: the SOAP 1.1 ones and
// the service's assets and types namespaces.
#include "soapH.h"
#include "interplay_namespaces.h"

SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns1", vorlan::interplay::kAssetsNamespace, nullptr, nullptr},
    {"ns3", vorlan::interplay::kTypesNamespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
