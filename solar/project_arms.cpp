// The bridge's arms for whole projects: one saved design computed, and the headline figures of
// one design or of a list of projects.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "solar/bridge_arms.hpp"
#include "solar/design/design_figures.hpp"
#include "solar/design/project_computation.hpp"
#include "solar/records/design_requests.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/project_figures.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/request.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {
namespace {

// Read by the operation itself; the array form must give the design.
struct ComputeProjectReq {
  // The only field a request has to carry. The other three may be left out.
  ProjectDesign design;
  std::vector<SolarMaterial> materials;
  // This and the tariff stay empty when not sent. They go to the checks and to compute_project as
  // they are, so this arm fills in no default of its own.
  std::optional<double> shading_loss;
  std::optional<double> tariff;

  static const RecordReader<ComputeProjectReq>& json_reader() {
    // A function-local static is built on the first call and then shared, so callers may keep the
    // reference. The order of the chained fields is also their position in the array form: design
    // first, tariff fourth.
    static const auto reader =
        RecordReader<ComputeProjectReq>("ComputeProjectReq")
            .required("design", &ComputeProjectReq::design, &read_project_design)
            .with_default("materials", &ComputeProjectReq::materials, {}, &read_solar_materials)
            .optional("shadingLoss", &ComputeProjectReq::shading_loss)
            .optional("tariff", &ComputeProjectReq::tariff);
    return reader;
  }
};

// No design (absent or null) is a design of nothing, not an error; the array form must still
// give its first element.
struct OptDesignMaterialsReq {
  // Kept optional all the way into the calculations, so "no design" stays distinct from a design
  // that was sent.
  std::optional<ProjectDesign> design;
  std::vector<SolarMaterial> materials;

  static const RecordReader<OptDesignMaterialsReq>& json_reader() {
    // required_in_array acts on the field named just before it, here design. So {} and [null] both
    // read as no design with an empty materials list, while [] is refused.
    static const auto reader =
        RecordReader<OptDesignMaterialsReq>("OptDesignMaterialsReq")
            .optional("design", &OptDesignMaterialsReq::design, &read_project_design)
            .required_in_array()
            .with_default("materials", &OptDesignMaterialsReq::materials, {}, &read_solar_materials);
    return reader;
  }
};

}  // namespace

// Reads the request, runs the three checks, then computes and writes the answer. op is captured as
// a view, so the text behind it has to outlive the call.
SolarOutcome run_compute_project(std::string_view op, Json request) {
  return solar_with_request(read_request_taking_materials(op, std::move(request), ComputeProjectReq::json_reader(),
                                                          &ComputeProjectReq::materials),
                            [op](ComputeProjectReq req) {
    // The checks run in a fixed order and the first fault ends the request. If both the shading
    // loss and the tariff are out of order, only the shading loss is reported, and compute_project
    // is not reached.
    if (auto fault = shading_fault(req.shading_loss)) return refused_request(op, *fault);
    if (auto fault = tariff_fault(req.tariff)) return refused_request(op, *fault);
    // The text "design" names the part at fault and matches the request's key, so the two should
    // change together.
    if (auto fault = design_runs_fault(req.design, "design")) return refused_request(op, *fault);
    return solar_answer(
        write_computed_project_json(compute_project(req.design, req.materials, req.shading_loss, req.tariff)));
  });
}

SolarOutcome run_project_figures(std::string_view op, Json request) {
  return solar_with_request(read_request_taking_materials(op, std::move(request), OptDesignMaterialsReq::json_reader(),
                                                          &OptDesignMaterialsReq::materials),
                            [](OptDesignMaterialsReq req) {
                              Json answer = Json::object();
                              // Both members are worked out from the same optional design and the
                              // same materials, so labels and size describe one state of the
                              // project.
                              answer["figures"] = write_design_figures(figure_labels(req.design, req.materials));
                              answer["size"] = write_array_estimate(design_figures(req.design, req.materials));
                              return solar_answer(write_json_value_text(answer));
                            });
}

SolarOutcome run_projects_sizes(std::string_view op, Json request) {
  return solar_with_request(
      read_request_taking_materials(op, std::move(request), ManyDesignsReq::json_reader(), &ManyDesignsReq::materials),
      [](ManyDesignsReq req) {
    std::string out;
    // design_figures is handed over as the calculation for a project. It also gives
    // run_project_figures its "size", so a change to it shows in both answers.
    write_project_sizes_json(project_figures_by_id(req.projects, req.materials, design_figures), out);
    return solar_answer(std::move(out));
  });
}

}  // namespace pos::solar
