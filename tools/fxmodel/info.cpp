// fxmodel info: figures of a compiled-in table and the op records asked for.
#include <cstdio>
#include <map>
#include <string>

#include "tools/fxmodel/commands.h"
#include "tools/fxmodel/stats.h"

namespace fxm {

// Every --op index is validated before anything is printed, so a bad index gives only the refusal
// and exit status 2.
int infoCommand(const InfoArgs& args) {
  const fx::ModelDesc* m = namedModel(args.model);
  if (!m) return 1;
  long unused = 0;
  for (const std::string& op : args.ops)
    if (!parseIndex(op, m->opCount, unused)) return refuseIndex("--op", op, "an op", m->opCount, args.model);
  std::printf("%s\n", args.model.c_str());
  std::printf("tensors %d, ops %d, weight words %d\n", m->tensorCount, m->opCount, m->weightCount);
  std::printf("input %d: %s\n", m->inputId, shapeText(m->tensors[m->inputId]).c_str());
  for (int32_t k = 0; k < m->outputCount; ++k) {
    // A table with an outputIds array lists every output through it; without one, only outputId (k
    // 0) and outputId2 (k 1) exist.
    const int32_t id = m->outputIds ? m->outputIds[k] : k == 0 ? m->outputId : m->outputId2;
    std::printf("output %d: tensor %d %s%s%s\n", k, id, shapeText(m->tensors[id]).c_str(),
                m->outputNames ? " " : "", m->outputNames ? m->outputNames[k] : "");
  }
  std::map<int32_t, int> counts;
  // std::map keeps the codes sorted, so the summary lists each code once, in ascending order, with
  // its count.
  for (int32_t i = 0; i < m->opCount; ++i) ++counts[m->ops[i].code];
  std::printf("op codes:");
  const char* sep = " ";
  for (const auto& [code, n] : counts) {
    std::printf("%s%s %d", sep, opName(code), n);
    sep = ", ";
  }
  const double macs = static_cast<double>(multiplyAdds(*m));
  // Each multiply-add counts as two floating-point operations, so 3.5 M multiply-adds print as 7.0
  // MFLOP.
  std::printf("\nmultiply-adds %.1f M (%.1f MFLOP)\n", macs / 1e6, 2 * macs / 1e6);
  for (const std::string& op : args.ops) {
    long i = 0;
    // Already validated above, so this parse always succeeds and sets i.
    parseIndex(op, m->opCount, i);
    const fx::OpDesc& o = m->ops[i];
    std::printf("op %ld: %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d  %s %s -> %s\n", i, o.code, o.input, o.input2,
                o.output, o.strideW, o.strideH, o.padMode, o.activation, o.weightOffset, o.biasOffset, o.kernelH,
                o.kernelW, opName(o.code), shapeText(m->tensors[o.input]).c_str(),
                shapeText(m->tensors[o.output]).c_str());
  }
  return 0;
}

}  // namespace fxm
