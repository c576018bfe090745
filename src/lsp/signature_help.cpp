// Signature help, read from the text: the call need not parse yet.
#include "lsp/signature_help.h"

#include "lsp/lexical.h"

namespace vesk::lsp {

std::optional<SignatureAt> SignatureHelp(const Index& ix, uint32_t offset) {
  std::string_view text = ix.Source().Str();
  if (SpotAt(text, offset) != Spot::Code) return std::nullopt;
  std::optional<OpenCall> call = CallAround(text, ix.StatementStart(offset), offset);
  std::optional<CallSignature> sig = call ? ix.SignatureOf(call->Name) : std::nullopt;
  if (!sig) return std::nullopt;
  return SignatureAt{std::move(*sig), ix.FunctionDoc(call->Name), {}, call->Argument};
}

}  // namespace vesk::lsp
