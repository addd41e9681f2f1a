// The yield of an array over the home climate: the year's months, the 25-year life, the on-site
// limit and the savings, with defaults and given losses.
#include <gtest/gtest.h>

#include <cmath>

#include "solar/design/yield.hpp"

namespace pos::solar {
namespace {

constexpr double kYieldCent = 0.005;  // figures below were worked to two decimals

YieldInput ten_kwp() {
  YieldInput in;
  in.kwp = 10;
  in.peak_sun_hours = 5.6;
  return in;
}

TEST(SolarYield, DefaultsOnTenKwp) {
  const auto y = calculate_yield(ten_kwp());
  EXPECT_EQ(y.kwp, 10);
  EXPECT_EQ(y.tariff, 3.5);
  EXPECT_FALSE(y.on_site_only);
  EXPECT_EQ(y.losses, default_yield_losses());
  ASSERT_EQ(y.monthly.size(), 12u);
  const auto& jan = y.monthly[0];
  EXPECT_EQ(jan.month, 1u);
  EXPECT_EQ(jan.name, "January");
  EXPECT_EQ(jan.short_name, "Jan");
  EXPECT_EQ(jan.days, 31u);
  EXPECT_NEAR(jan.sun_hours, 6.104, 1e-12);
  EXPECT_NEAR(jan.cell_c, 54.0, 1e-12);
  EXPECT_NEAR(jan.kwh, 1558.59, kYieldCent);
  EXPECT_EQ(y.monthly[1].days, 28u);
  EXPECT_EQ(y.monthly[8].short_name, "Sep");
  EXPECT_EQ(y.monthly[11].month, 12u);
  EXPECT_NEAR(y.annual_kwh, 16838.87, kYieldCent);
  EXPECT_NEAR(y.used_kwh, y.annual_kwh, 1e-9);
  EXPECT_EQ(y.curtailed_kwh, 0);
  EXPECT_NEAR(y.specific_yield, 1683.89, kYieldCent);
  EXPECT_NEAR(y.performance_ratio, 0.8224, 0.00005);
  ASSERT_EQ(y.lifetime.size(), 25u);
  EXPECT_EQ(y.lifetime[0].year, 1u);
  EXPECT_NEAR(y.lifetime[0].kwh, 16670.48, kYieldCent);
  EXPECT_NEAR(y.lifetime[24].kwh, 15141.62, kYieldCent);
  EXPECT_EQ(y.lifetime[24].year, 25u);
  EXPECT_NEAR(y.lifetime[1].cumulative_kwh, y.lifetime[0].kwh + y.lifetime[1].kwh, 1e-9);
  EXPECT_NEAR(y.lifetime[24].cumulative_kwh, 397357.65, kYieldCent);
  EXPECT_NEAR(y.lifetime_kwh, 397357.65, kYieldCent);
  EXPECT_NEAR(y.annual_saving, 58936.04, kYieldCent);
  EXPECT_NEAR(y.monthly_saving, 4911.34, kYieldCent);
  EXPECT_NEAR(y.lifetime_saving, 1390751.77, kYieldCent);
}

TEST(SolarYield, OnSiteLimit) {
  auto in = ten_kwp();
  in.on_site = OnSiteConstraint{20, 0};
  auto y = calculate_yield(in);
  EXPECT_TRUE(y.on_site_only);
  EXPECT_NEAR(y.used_kwh, 3650, 1e-6);
  EXPECT_NEAR(y.curtailed_kwh, 13188.87, kYieldCent);
  EXPECT_NEAR(y.monthly[1].used_kwh, 280, 1e-9);  // 10 kWh a day in February
  EXPECT_NEAR(y.annual_saving, 12775, 1e-6);
  EXPECT_NEAR(y.lifetime_saving, 319375, 1e-6);  // every year stays above the cap
  EXPECT_NEAR(y.annual_kwh, 16838.87, kYieldCent);    // what is made does not change

  // Storage shifts at most another half day of use: 0.5 × 20 + min(0.9 × 50, 10) = 20 a day.
  in.on_site = OnSiteConstraint{20, 50};
  EXPECT_NEAR(calculate_yield(in).used_kwh, 7300, 1e-6);
  // Storage only a little: 10 + 0.9 × 5.
  in.on_site = OnSiteConstraint{20, 5};
  EXPECT_NEAR(calculate_yield(in).used_kwh, 14.5 * 365, 1e-6);

  // A use the array cannot fill limits nothing; in the last years the cap is out of reach too.
  in.kwp = 1;
  in.on_site = OnSiteConstraint{20, 0};
  y = calculate_yield(in);
  EXPECT_NEAR(y.used_kwh, y.annual_kwh, 1e-9);
  EXPECT_NEAR(y.lifetime_saving, 3.5 * y.lifetime_kwh, 1e-6);

  in = ten_kwp();
  in.on_site = OnSiteConstraint{0, 10};
  y = calculate_yield(in);
  EXPECT_FALSE(y.on_site_only);
  EXPECT_NEAR(y.used_kwh, y.annual_kwh, 1e-9);
}

TEST(SolarYield, EdgesOfTheInput) {
  auto in = ten_kwp();
  in.kwp = -4;
  auto y = calculate_yield(in);
  EXPECT_EQ(y.kwp, -4);
  EXPECT_EQ(y.annual_kwh, 0);
  EXPECT_EQ(y.specific_yield, 0);
  EXPECT_NEAR(y.performance_ratio, 0.8224, 0.00005);
  EXPECT_EQ(y.lifetime_kwh, 0);

  in = ten_kwp();
  in.peak_sun_hours = 0;
  y = calculate_yield(in);
  EXPECT_NEAR(y.performance_ratio, 0.8993070736650001, 1e-12);  // the losses alone
  for (const auto& year : y.lifetime) EXPECT_EQ(year.kwh, 0);
  EXPECT_EQ(y.lifetime_saving, 0);

  // Given losses replace all seven defaults, the shading that is otherwise 0 included.
  in = ten_kwp();
  in.losses = LossBreakdown{0, 0, 0, 0, 0, 0, 0.5};
  in.temp_coeff_pmax = 0;
  in.tariff = 2;
  in.first_year_degradation = 0;
  in.annual_degradation = 0.5;
  y = calculate_yield(in);
  EXPECT_EQ(y.losses, *in.losses);
  EXPECT_NEAR(y.performance_ratio, 0.5, 1e-12);
  const double sun_days = 5.6 * (31 * 1.09 + 28 * 1.14 + 31 * 1.15 + 30 * 1.08 + 31 * 0.96 + 30 * 0.90 + 31 * 0.92 +
                                 31 * 0.95 + 30 * 0.97 + 31 * 0.95 + 30 * 0.93 + 31 * 0.99);
  EXPECT_NEAR(y.annual_kwh, 10 * sun_days * 0.5, 1e-6);
  EXPECT_NEAR(y.lifetime[0].kwh, y.annual_kwh, 1e-9);
  EXPECT_NEAR(y.lifetime[1].kwh, y.annual_kwh / 2, 1e-9);
  EXPECT_NEAR(y.annual_saving, 2 * y.annual_kwh, 1e-6);
}

}  // namespace
}  // namespace pos::solar
