#pragma once
// The printable model of a business document (quotation, invoice, purchase order, price and stock
// request) as the paper builders make it and the PDF writers draw it. Plain data: the builders
// fill it from the store's rows, the writers only read it.
#include <optional>
#include <string>
#include <vector>

#include "print/pdf/layout.hpp"
#include "print/pdf/word_template.hpp"

namespace pos::print {

// A business or a party of a document (BILL TO, DELIVER TO): the same shape for both.
struct PartyContact {
  std::string name;
  std::optional<std::string> address;  // may hold several lines
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> tin;
  std::optional<std::string> registration;
};

// One line of the item table.
struct DocumentLine {
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> description;
  std::optional<std::string> unit;
  std::optional<std::string> image;  // the product picture's encoded bytes, when pictures are shown
  double quantity = 0;
  double unit_price = 0;  // before discount
  double discount = 0;    // an amount
  // After its discount, as the subtotal adds it: with the tax inside on a paper whose prices
  // include tax, without tax on a tax-exclusive paper (its tax is added to the subtotal).
  double line_total = 0;
  double tax_rate = 0;  // percent
  double tax_amount = 0;
};

// A label with an amount: a tax of the breakdown, an extra charge.
struct LabelledAmount {
  std::string label;
  double amount = 0;
};

struct DocumentPayment {
  std::string label;
  std::optional<std::string> date;  // stored date text
  std::optional<std::string> reference;
  double amount = 0;  // in the document's currency
  // What was handed over when it was another currency than the document's (MVR 771 on a USD
  // invoice): its code and amount. None when the payment is in the document's currency.
  std::optional<std::string> tendered_currency;
  double tendered_amount = 0;
  // The date with its time of day in words, for papers that show when in the day it was paid.
  std::optional<std::string> date_time;
};

// One way to pay (a bank account or a mobile wallet).
struct PaymentMethod {
  std::string name;
  std::optional<std::string> kind;  // "wallet" for a mobile wallet
  std::optional<std::string> bank_name;
  std::optional<std::string> account_name;
  std::optional<std::string> account_number;
  std::optional<std::string> note;  // instructions
};

// The ways to pay a document, in order ("HOW TO PAY").
struct PaymentMethodsBlock {
  std::vector<PaymentMethod> methods;
};

// A person who signs documents, from the document settings.
struct Signatory {
  std::string id;
  std::string name;
  std::string designation;
  std::string signature_url;
};

struct DocumentPaper {
  // heading
  std::string title;
  std::string number;  // file names replace every "/" by "-"
  std::string date;    // stored date text
  std::optional<std::string> due_date;
  std::optional<std::string> reference;
  bool quotation = false;
  std::optional<std::string> stamp;  // status stamp text, "PAID"

  // seller
  PartyContact business;
  std::optional<std::string> logo;               // encoded image bytes
  std::optional<std::string> stamp_picture;      // encoded image bytes
  std::optional<std::string> signature_picture;  // encoded image bytes
  std::optional<std::string> signature_label;    // present when the style shows the signature
  std::optional<std::string> signatory_name;
  std::optional<std::string> signatory_designation;

  // parties
  std::optional<PartyContact> customer;
  std::optional<std::string> bill_to_heading;
  std::optional<PartyContact> delivery;
  std::optional<std::string> shipping_method;

  std::vector<DocumentLine> items;

  // amounts, in the document currency
  std::string currency;
  double subtotal = 0;
  double discount_total = 0;
  double tax_total = 0;
  double shipping = 0;
  double total = 0;
  double paid = 0;
  double balance_due = 0;
  bool tax_exclusive = false;  // the subtotal excludes tax
  // Each line's `tax_amount` is its share of the tax rows, in cents (a zero one too): the paper's
  // figures were settled so the Tax column adds up to the rows.
  bool line_taxes_settled = false;
  std::optional<std::string> tax_name;  // "GST (8%)"
  std::vector<LabelledAmount> tax_breakdown;
  std::vector<LabelledAmount> extra_charges;  // in document order
  std::vector<DocumentPayment> payments;
  double change = 0;  // handed back out of the payments listed (cash tendered over the total)
  PaymentMethodsBlock payment_methods;
  bool show_payment_methods = false;
  std::optional<std::string> notes;  // may carry the terms after "Terms & conditions"
  std::optional<std::string> footer;
  std::optional<std::string> accent;  // "#22A58F"

  // look
  std::optional<std::string> verification_code;
  bool show_page_numbers = true;
  bool banded = false;
  bool hide_name = false;      // showBusinessName off while a logo is configured
  bool price_request = false;  // a purchase order sent as a price and stock request: no prices
  bool show_sku = false;
  bool show_item_descriptions = false;
  bool show_unit_column = false;
  bool show_line_discounts = false;
  std::optional<WordTemplate> word_template;  // drawn through it unless a price request
  std::optional<Layout> layout;               // drawn through it when it is not the default

  // The language its fixed labels print in (a document language code; see document_language).
  // None: English.
  std::optional<std::string> language;
};

}  // namespace pos::print
