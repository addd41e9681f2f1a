#pragma once
// A stored solar project of our own, as the JSON text of its row: a commercial roof of 400
// panels on three hybrid inverters. Its design holds every member: three inverter blocks (one
// with its own tracker layout), a designed system of three inverters, `strings` PV strings (40
// by default; some give their panel count as "panels", the last one comes in the array form)
// and four combiners, a plan with a battery choice, parts-list choices and prices, a discount,
// a battery bank, a net-metering state with two documents (one in the array form), a bill
// reading with its meter readings and a household questionnaire, the drawing-app link with
// per-string runs, and two attached business documents (cloud rows, `business_id` included).
#include <cstddef>
#include <string>
#include <string_view>

namespace pos::test {

std::string solar_project_fixture_text(std::string_view id = "p-1", std::size_t strings = 40);

}  // namespace pos::test
