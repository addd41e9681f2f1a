/*
 * Sends raw bytes and files to printers through CUPS and lists the queues it knows. Each call
 * works on its own over the default connection and the class holds no state, so queue lists are
 * fetched afresh every time. Failures come back as text built from the last CUPS status, except in
 * the default printer lookup, which returns an empty optional.
 */
#include <cups/cups.h>

#include <fmt/core.h>

#include "print/transport.hpp"

namespace pos::print {
namespace {

std::string cups_error() {
  const char* text = cupsLastErrorString();
  return fmt::format("{} ({})", text ? text : "unknown error", static_cast<int>(cupsLastError()));
}

// The host of an ipp://host:port/... address.
std::string uri_host(const char* uri) {
  if (!uri) return "";
  std::string_view u(uri);
  auto scheme = u.find("://");
  if (scheme == std::string_view::npos) return "";
  u.remove_prefix(scheme + 3);
  // Stops at the port or the path, so after the scheme "printhost:631/printers/till" gives
  // "printhost"; with neither, npos makes substr take the rest.
  auto end = u.find_first_of(":/");
  return std::string(u.substr(0, end));
}

class CupsSpooler final : public Spooler {
 public:
  PrintResult print_raw(const std::string& queue, std::string_view data, const std::string& title) override {
    cups_option_t* options = nullptr;
    int n = cupsAddOption("raw", "true", 0, &options);
    int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), n, options);
    // cupsAddOption allocated this array, so it is released before the first return and no later
    // path has to free it.
    cupsFreeOptions(n, options);
    if (job == 0) return std::unexpected("could not open the printer: " + cups_error());
    // The final 1 marks this as the last document, so the job is complete once it is finished.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
      // The job already exists by now, so it is cancelled and not left open without a document.
      cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), job, 0);
      return std::unexpected("the spooler refused the document: " + cups_error());
    }
    // Empty data skips the write, but the document is still started and finished.
    if (!data.empty() && cupsWriteRequestData(CUPS_HTTP_DEFAULT, data.data(), data.size()) != HTTP_STATUS_CONTINUE) {
      cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
      return std::unexpected("spooler write: " + cups_error());
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str()) != IPP_STATUS_OK)
      return std::unexpected("spooler write: " + cups_error());
    return {};
  }

  PrintResult print_file(const std::string& queue, const std::string& path) override {
    std::string name = queue;
    if (name.empty()) {
      auto def = default_queue();
      if (!def) return std::unexpected(std::string("there is no default printer"));
      name = *def;
    }
    int job = cupsPrintFile(name.c_str(), path.c_str(), "RADIDEV document", 0, nullptr);
    if (job == 0) return std::unexpected("could not print the document on " + name + ": " + cups_error());
    return {};
  }

  std::expected<std::vector<SpoolerQueue>, std::string> queues() override {
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // Zero can mean no printers or a failed request, so the status decides; a success code gives
    // an empty list.
    if (n == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING)
      return std::unexpected("could not list printers: " + cups_error());
    std::vector<SpoolerQueue> out;
    for (int i = 0; i < n; ++i) {
      // An instance is a saved set of options under the same queue name, so listing it would
      // repeat the queue.
      if (dests[i].instance != nullptr || dests[i].name == nullptr) continue;
      SpoolerQueue q{dests[i].name, ""};
      const char* type = cupsGetOption("printer-type", dests[i].num_options, dests[i].options);
      // The type is a bit mask written as decimal text; without the remote bit the server stays
      // empty.
      if (type && (std::strtoul(type, nullptr, 10) & CUPS_PRINTER_REMOTE))
        q.server = uri_host(cupsGetOption("printer-uri-supported", dests[i].num_options, dests[i].options));
      out.push_back(std::move(q));
    }
    cupsFreeDests(n, dests);
    return out;
  }

  std::optional<std::string> default_queue() override {
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::optional<std::string> out;
    // The name is copied into the optional before cupsFreeDests releases the array that d points
    // into.
    if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, n, dests); d && d->name) out = d->name;
    cupsFreeDests(n, dests);
    return out;
  }
};

}  // namespace

std::unique_ptr<Spooler> make_cups_spooler() { return std::make_unique<CupsSpooler>(); }

}  // namespace pos::print
