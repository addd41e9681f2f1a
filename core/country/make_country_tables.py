#!/usr/bin/env python3
"""Writes country_tables.cpp: the built-in country pack and the zone-to-country map.

Run at development time only (the program never reads tzdata for this):
    python3 core/country/make_country_tables.py /usr/share/zoneinfo/zone.tab > core/country/country_tables.cpp
The zone map is every zone of zone.tab with its country, plus older and alias names that
computers still report; UTC and Etc/ zones stay out on purpose (they name no country).
"""
import json
import sys

ALIASES = [
    ("America/Buenos_Aires", "AR"), ("Asia/Calcutta", "IN"), ("Asia/Chongqing", "CN"),
    ("Asia/Dacca", "BD"), ("Asia/Harbin", "CN"), ("Asia/Istanbul", "TR"), ("Asia/Kashgar", "CN"),
    ("Asia/Katmandu", "NP"), ("Asia/Macao", "MO"), ("Asia/Rangoon", "MM"), ("Asia/Saigon", "VN"),
    ("Asia/Tel_Aviv", "IL"), ("Asia/Thimbu", "BT"), ("Asia/Ujung_Pandang", "ID"),
    ("Asia/Ulan_Bator", "MN"), ("Atlantic/Faeroe", "FO"), ("Australia/ACT", "AU"),
    ("Australia/NSW", "AU"), ("Brazil/East", "BR"), ("Canada/Eastern", "CA"),
    ("Canada/Pacific", "CA"), ("Egypt", "EG"), ("Eire", "IE"), ("Europe/Belfast", "GB"), ("GB", "GB"),
    ("Hongkong", "HK"), ("Iran", "IR"), ("Israel", "IL"), ("Japan", "JP"), ("NZ", "NZ"), ("PRC", "CN"),
    ("Pacific/Ponape", "FM"), ("Pacific/Truk", "FM"), ("ROK", "KR"), ("Singapore", "SG"),
    ("Turkey", "TR"), ("US/Alaska", "US"), ("US/Central", "US"), ("US/Eastern", "US"),
    ("US/Hawaii", "US"), ("US/Mountain", "US"), ("US/Pacific", "US"),
]


def entry(code, name, currency, rounding, zone, dial, example, form, region, postcode,
          tax_name, id_label, id_hint, id_example, cust_label, cust_hint, title,
          reg_label, reg_hint, reg_example, wallets, banks, wallet_number, transfer_note,
          gateways, places, sms):
    return {
        "code": code, "name": name, "currency": currency, "cashRounding": rounding,
        "timezone": zone, "language": "en",
        "phone": {"dial": dial, "example": example},
        "address": {"form": form, "regionLabel": region, "postcodeLabel": postcode},
        "tax": {"name": tax_name, "idLabel": id_label, "idHint": id_hint, "idExample": id_example,
                "customerIdLabel": cust_label, "customerIdHint": cust_hint, "invoiceTitle": title},
        "registration": {"label": reg_label, "hint": reg_hint, "example": reg_example},
        "payments": {"wallets": wallets, "banks": banks, "walletNumber": wallet_number,
                     "transferNote": transfer_note, "gateways": gateways},
        "delivery": {"places": places},
        "sms": sms,
    }


PACK = [
    entry("default", "Any other country", None, None, None, None, "", "free", "Region", "Postcode",
          "Tax", "Tax ID", "The business's tax registration number, printed on tax invoices.", "",
          "Tax ID", "Their tax number, for a tax invoice.", "Invoice",
          "Registration number", "The business's company or trade registration number.", "",
          [], [], "", None, ["stripe"], "areas", []),
    entry("AE", "United Arab Emirates", "AED", None, "Asia/Dubai", "+971", "50 123 4567", "postal",
          "Emirate", "PO Box",
          "VAT", "TRN", "The 15-digit tax registration number, printed on tax invoices.",
          "100123456700003", "TRN", "Their TRN, for a tax invoice.", "TAX INVOICE",
          "Trade licence number", "As the licensing authority issued it.", "",
          ["Apple Pay", "Google Pay", "Samsung Pay", "Aani"],
          ["Emirates NBD", "First Abu Dhabi Bank", "ADCB", "Dubai Islamic Bank", "Mashreq", "RAKBANK",
           "Commercial Bank of Dubai"],
          "050 123 4567", None, ["stripe"], "areas", []),
    entry("BD", "Bangladesh", "BDT", None, "Asia/Dhaka", "+880", "1712-345678", "postal",
          "District", "Postcode",
          "VAT", "BIN", "The VAT business identification number.", "",
          "BIN", "Their BIN, for a VAT invoice.", "INVOICE",
          "Trade licence number", "The trade licence or RJSC number.", "",
          ["bKash", "Nagad", "Rocket", "Upay"],
          ["Sonali Bank", "Dutch-Bangla Bank", "BRAC Bank", "Islami Bank Bangladesh", "City Bank",
           "Eastern Bank", "Janata Bank"],
          "01712-345678", None, ["stripe"], "areas", []),
    entry("ID", "Indonesia", "IDR", None, "Asia/Jakarta", "+62", "812 3456 7890", "postal",
          "Province", "Postal code",
          "PPN", "NPWP", "The business's tax number, printed on tax invoices.", "",
          "NPWP", "Their NPWP, for a tax invoice.", "INVOICE",
          "NIB", "The business identification number from OSS.", "",
          ["QRIS", "GoPay", "OVO", "DANA", "ShopeePay", "LinkAja"],
          ["BCA", "Bank Mandiri", "BRI", "BNI", "CIMB Niaga", "Bank Permata", "BSI", "Bank Danamon"],
          "0812 3456 7890", None, ["stripe"], "areas", []),
    entry("IN", "India", "INR", None, "Asia/Kolkata", "+91", "98765 43210", "postal",
          "State", "PIN code",
          "GST", "GSTIN", "The 15-character GSTIN, printed on tax invoices.", "27AAPFU0939F1ZV",
          "GSTIN", "Their GSTIN, for a tax invoice.", "TAX INVOICE",
          "Registration number", "CIN, LLPIN or Udyam number.", "",
          ["UPI", "Google Pay", "PhonePe", "Paytm", "BHIM"],
          ["State Bank of India", "HDFC Bank", "ICICI Bank", "Axis Bank", "Kotak Mahindra Bank",
           "Punjab National Bank", "Bank of Baroda", "Canara Bank"],
          "98765 43210", "Usually by UPI, IMPS or NEFT.", ["stripe"], "areas", []),
    entry("LK", "Sri Lanka", "LKR", None, "Asia/Colombo", "+94", "77 123 4567", "postal",
          "District", "Postal code",
          "VAT", "TIN", "As the IRD issued it, printed on tax invoices.", "",
          "TIN", "Their TIN or VAT number, for a tax invoice.", "TAX INVOICE",
          "Registration number", "The business registration number.", "",
          ["LANKAQR", "FriMi", "eZ Cash", "mCash", "Genie"],
          ["Bank of Ceylon", "People's Bank", "Commercial Bank", "Hatton National Bank", "Sampath Bank",
           "Seylan Bank", "NSB", "NDB Bank"],
          "077 123 4567", "Usually by CEFTS.", ["stripe"], "areas", []),
    entry("MV", "Maldives", "MVR", None, "Indian/Maldives", "+960", "777 1234", "atoll-island",
          "Atoll", "Postcode",
          "GST", "TIN", "Printed on tax invoices and receipts.", "1234567GST501",
          "TIN", "Their tax number, for a tax invoice.", "TAX INVOICE",
          "Registration number",
          "This business's own: a C- number, or a BP number for a business activity.", "C-0123/2020",
          ["BML MobilePay", "Ooredoo m-Faisaa", "Dhiraagu Pay"], [],
          "7771234", "Usually by Favara or a BML transfer.", ["bml", "mib", "stripe"], "islands",
          ["msgowl", "dhiraagu"]),
    entry("MY", "Malaysia", "MYR", 0.05, "Asia/Kuala_Lumpur", "+60", "12-345 6789", "postal",
          "State", "Postcode",
          "SST", "SST registration number",
          "Printed on invoices and receipts once the business is registered for SST.",
          "W10-1808-32000123", "TIN", "Their SST number or TIN, for an e-invoice.", "INVOICE",
          "SSM registration number",
          "As SSM issued it: the new 12-digit number for a company or business.", "202001012345",
          ["Touch 'n Go eWallet", "DuitNow QR", "GrabPay", "Boost", "ShopeePay", "MAE by Maybank"],
          ["Maybank", "CIMB Bank", "Public Bank", "RHB Bank", "Hong Leong Bank", "AmBank", "Bank Islam",
           "Bank Rakyat", "OCBC Bank", "UOB Malaysia", "HSBC Malaysia", "Alliance Bank", "Affin Bank",
           "BSN", "Agrobank", "Standard Chartered Malaysia"],
          "012-345 6789", "Usually by DuitNow to the account or its number, or IBG.", ["stripe"],
          "areas", []),
    entry("PH", "Philippines", "PHP", None, "Asia/Manila", "+63", "917 123 4567", "postal",
          "Province", "ZIP code",
          "VAT", "TIN", "As the BIR issued it, printed on invoices.", "123-456-789-000",
          "TIN", "Their TIN, for a VAT invoice.", "INVOICE",
          "Registration number", "DTI or SEC registration number.", "",
          ["GCash", "Maya", "GrabPay", "ShopeePay"],
          ["BDO", "BPI", "Metrobank", "Land Bank", "PNB", "Security Bank", "UnionBank", "RCBC"],
          "0917 123 4567", "Usually by InstaPay or PESONet.", ["stripe"], "areas", []),
    entry("SG", "Singapore", "SGD", 0.05, "Asia/Singapore", "+65", "9123 4567", "postal",
          "District", "Postal code",
          "GST", "GST registration number", "Printed on tax invoices once registered for GST.",
          "M90312345A", "GST or UEN", "Their GST or UEN number, for a tax invoice.", "TAX INVOICE",
          "UEN", "The Unique Entity Number ACRA issued.", "201912345K",
          ["PayNow", "GrabPay", "ShopeePay", "DBS PayLah!", "Atome"],
          ["DBS", "POSB", "OCBC", "UOB", "Standard Chartered Singapore", "HSBC Singapore",
           "Maybank Singapore", "Citibank Singapore"],
          "9123 4567", "Usually by PayNow or FAST.", ["stripe"], "areas", []),
    entry("TH", "Thailand", "THB", None, "Asia/Bangkok", "+66", "81 234 5678", "postal",
          "Province", "Postcode",
          "VAT", "Tax ID", "The 13-digit tax ID, printed on tax invoices.", "0105561234567",
          "Tax ID", "Their tax ID, for a tax invoice.", "TAX INVOICE",
          "Registration number", "The company's registration number.", "",
          ["PromptPay", "TrueMoney Wallet", "Rabbit LINE Pay", "ShopeePay"],
          ["Bangkok Bank", "Kasikornbank", "SCB", "Krungthai Bank", "Krungsri", "ttb"],
          "081 234 5678", "Usually by PromptPay.", ["stripe"], "areas", []),
]


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def zone_map(zone_tab):
    zones = {}
    with open(zone_tab, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, _coords, name = line.rstrip("\n").split("\t")[:3]
            zones[name] = code
    for name, code in ALIASES:
        zones.setdefault(name, code)
    return dict(sorted(zones.items()))


def main():
    zones = zone_map(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/zoneinfo/zone.tab")
    out = sys.stdout
    out.write("// Generated by make_country_tables.py; edit that script, not this file.\n")
    out.write('#include "core/country/country_tables.hpp"\n\nnamespace pos::country_tables {\n\n')
    out.write("const std::array<PackText, kPackEntries> kPackTexts = {{\n")
    for e in PACK:
        out.write('    {"%s", R"json(%s)json"},\n' % (e["code"], compact(e)))
    out.write("}};\n\n")
    out.write("// %d zones.\n" % len(zones))
    # One zone a line keeps the table readable and its changes small; the line breaks are JSON
    # white space.
    lines = ",\n".join("%s:%s" % (compact(name), compact(code)) for name, code in zones.items())
    out.write('const std::string_view kTimezoneCountriesText = R"json({\n%s\n})json";\n\n' % lines)
    out.write("}  // namespace pos::country_tables\n")


if __name__ == "__main__":
    main()
