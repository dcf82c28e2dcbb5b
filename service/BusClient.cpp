/*
 * Sends the store service's requests as one D-Bus method call carrying the ticket, the operation
 * and the argument texts, and reads back a list of texts. Each Send calls Connect, which keeps an
 * open connection and otherwise builds a new one from the stored address. Disconnect flushes and
 * drops the connection on destruction, and also when a failed call finds the bus closed, so that
 * the next Send connects afresh.
 */
#include "service/BusClient.h"

#include <systemd/sd-bus.h>

namespace tavrin::service {

BusTransport::~BusTransport() {
  Disconnect();
}

bool BusTransport::Connect() {
  if (bus_ && sd_bus_is_open(bus_) > 0) return true;
  Disconnect();
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return false;
  }
  bus_ = bus;
  return true;
}

void BusTransport::Disconnect() {
  if (bus_) sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

Transport::Status BusTransport::Send(const std::string& ticket, const std::string& operation,
                                     const std::vector<std::string>& arguments,
                                     std::vector<std::string>& reply) {
  if (!Connect()) return Status::Unreachable;
  sd_bus_message* call = nullptr;
  sd_bus_message* answer = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The status stays Unreachable unless a reply or one of the two named errors says otherwise, so
  // a failure to build or send the call, or a timeout, leaves it as it is.
  Status status = Status::Unreachable;
  std::vector<const char*> texts;
  texts.reserve(arguments.size() + 1);
  for (const auto& text : arguments) texts.push_back(text.c_str());
  texts.push_back(nullptr);
  int r =
      sd_bus_message_new_method_call(bus_, &call, kBusName, kObjectPath, kInterface, kCallMethod);
  if (r >= 0) r = sd_bus_message_append(call, "ss", ticket.c_str(), operation.c_str());
  // The argument vector ends with a null pointer, as the strv append reads up to it.
  if (r >= 0) r = sd_bus_message_append_strv(call, const_cast<char**>(texts.data()));
  if (r >= 0) r = sd_bus_call(bus_, call, kCallTimeoutUs, &error, &answer);
  if (r >= 0) {
    char** strv = nullptr;
    if (sd_bus_message_read_strv(answer, &strv) >= 0) {
      reply.clear();
      for (char** p = strv; p && *p; ++p) reply.emplace_back(*p);
      status = Status::Done;
    } else {
      status = Status::BadRequest;  // a reply of the wrong shape
    }
    if (strv) {
      for (char** p = strv; *p; ++p) free(*p);  // NOLINT: sd-bus allocates with malloc
      free(strv);
    }
  } else if (sd_bus_error_has_name(&error, kAccessDenied)) {
    status = Status::Refused;
  } else if (sd_bus_error_has_name(&error, kBadRequest)) {
    status = Status::BadRequest;
  } else if (sd_bus_is_open(bus_) <= 0) {
    Disconnect();
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(answer);
  sd_bus_message_unref(call);
  return status;
}

}  // namespace tavrin::service
