// Argument checks and conversion for calls by DISPID; event argument lists.
#include "compat/dispatch/dispatcher.h"

#include <cstdlib>
#include <cstring>

#include "platform/log/log.h"

namespace lumvara::control {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one
// (stray continuation, overlong form, surrogate, above U+10FFFF, cut short).
size_t ValidSequenceLength(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  // A lead byte of the form 110xxxxx, 1110xxxx or 11110xxx starts a 2-, 3- or 4-byte form. Any
  // other byte is rejected here, including a stray continuation byte or 0xF8 and above.
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (!IsContinuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, which is below the 2-byte minimum 0x80 and so overlong. ED A0 80 gives
  // U+D800, a surrogate, and F5 80 80 80 gives 0x140000, above U+10FFFF. Each returns 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// The variant's tag must match exactly, with no coercion, so a VT_I4 passed for a string parameter
// is a type mismatch.
bool ArgumentFits(const LumvaraVariant& arg, VarType type) { return arg.vt == static_cast<int32_t>(type); }

DispatchValue ConvertArgument(const LumvaraVariant& arg, VarType type, size_t maxBytes) {
  if (type == VarType::kI4) return DispatchValue::Long(arg.lVal);
  return DispatchValue::String(ConvertText(arg.bstrVal ? std::string_view(arg.bstrVal) : std::string_view(), maxBytes));
}

DispatchValue ConvertArgument(const LumvaraVariant& arg, const ParamInfo& param) {
  if (param.type != VarType::kBstr) return ConvertArgument(arg, param.type, param.maxBytes);
  const std::string_view text = arg.bstrVal ? std::string_view(arg.bstrVal) : std::string_view();
  return DispatchValue::String(ConvertText(text, ArgumentTextLimit(param, text)));
}

void EmptyVariant(LumvaraVariant* value) {
  if (!value) return;
  value->vt = LUMVARA_VT_EMPTY;
  value->lVal = 0;
  value->bstrVal = nullptr;
}

// Fills `result` with `value` as the declared type.
void StoreResult(const DispatchValue& value, VarType declared, LumvaraVariant* result) {
  // The stored type follows the table, not value.type. Invoke has already emptied result, so for
  // kEmpty, or when malloc fails, the caller sees VT_EMPTY.
  if (!result) return;
  switch (declared) {
    case VarType::kEmpty:
      return;
    case VarType::kI4:
      result->vt = LUMVARA_VT_I4;
      result->lVal = value.lVal;
      return;
    case VarType::kBstr: {
      char* copy = static_cast<char*>(std::malloc(value.str.size() + 1));
      if (!copy) return;  // out of memory: the result stays empty
      std::memcpy(copy, value.str.data(), value.str.size());
      copy[value.str.size()] = '\0';
      result->vt = LUMVARA_VT_BSTR;
      result->bstrVal = copy;
      return;
    }
  }
}

// Checks count and types; on success appends the converted arguments.
long CheckArguments(std::span<const ParamInfo> params, const LumvaraVariant* args, int argc,
                    std::vector<DispatchValue>* out) {
  // argc is tested for being negative before the size_t cast, which would turn -1 into a huge
  // count. A null args passes only when no arguments are expected.
  if (argc < 0 || static_cast<size_t>(argc) != params.size() || (argc > 0 && !args)) {
    return LUMVARA_DISP_E_BADPARAMCOUNT;
  }
  // All types are checked before anything is converted, so a mismatch in the last argument leaves
  // out untouched and the target uncalled.
  for (size_t i = 0; i < params.size(); ++i) {
    if (!ArgumentFits(args[i], params[i].type)) return LUMVARA_DISP_E_TYPEMISMATCH;
  }
  out->reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    out->push_back(ConvertArgument(args[i], params[i]));
  }
  return LUMVARA_S_OK;
}

long InvokeMethod(DispatchTarget& target, const MemberInfo& member, int flags, const LumvaraVariant* args, int argc,
                  LumvaraVariant* result) {
  // METHOD must be set and PROPERTYPUT clear. Other bits are ignored, so METHOD|PROPERTYGET still
  // calls the method.
  if (!(flags & LUMVARA_DISPATCH_METHOD) || (flags & LUMVARA_DISPATCH_PROPERTYPUT)) {
    return LUMVARA_DISP_E_MEMBERNOTFOUND;
  }
  std::vector<DispatchValue> values;
  if (long rc = CheckArguments(member.params, args, argc, &values); rc != LUMVARA_S_OK) return rc;
  const DispatchValue value = target.InvokeMethod(member.dispid, DispatchArgs(std::move(values)));
  StoreResult(value, member.type, result);
  return LUMVARA_S_OK;
}

long InvokeProperty(DispatchTarget& target, const MemberInfo& member, int flags, const LumvaraVariant* args, int argc,
                    LumvaraVariant* result) {
  // PROPERTYPUT is tested first, so it wins over GET or METHOD also being set, and a write leaves
  // result empty. A property called with METHOD alone ends in DISP_E_MEMBERNOTFOUND.
  if (flags & LUMVARA_DISPATCH_PROPERTYPUT) {
    if (argc != 1 || !args) return LUMVARA_DISP_E_BADPARAMCOUNT;
    if (!ArgumentFits(args[0], member.type)) return LUMVARA_DISP_E_TYPEMISMATCH;
    target.PutProperty(member.dispid, ConvertArgument(args[0], member.type, member.maxBytes));
    return LUMVARA_S_OK;
  }
  if (flags & LUMVARA_DISPATCH_PROPERTYGET) {
    if (argc != 0) return LUMVARA_DISP_E_BADPARAMCOUNT;
    StoreResult(target.GetProperty(member.dispid), member.type, result);
    return LUMVARA_S_OK;
  }
  return LUMVARA_DISP_E_MEMBERNOTFOUND;
}

}  // namespace

size_t ArgumentTextLimit(const ParamInfo& param, std::string_view text) {
  constexpr std::string_view kRtspScheme = "rtsp://";
  if (param.rtspMaxBytes == 0 || text.size() < kRtspScheme.size()) return param.maxBytes;
  for (size_t i = 0; i < kRtspScheme.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != kRtspScheme[i]) return param.maxBytes;
  }
  return param.rtspMaxBytes;
}

std::string ConvertText(std::string_view text, size_t maxBytes) {
  std::string out;
  out.reserve(text.size());
  // An invalid position advances one byte, so each unusable byte becomes its own U+FFFD: C0 80
  // becomes two replacements, six bytes.
  for (size_t i = 0; i < text.size();) {
    const size_t length = ValidSequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  if (maxBytes != kUnboundedText && out.size() > maxBytes) {
    // Steps back over continuation bytes so no character is split. For out = 61 C3 A9 with
    // maxBytes 2, cut starts at 2 on A9, moves to 1 on C3 and keeps only 61.
    size_t cut = maxBytes;
    while (cut > 0 && IsContinuation(static_cast<unsigned char>(out[cut]))) --cut;
    out.resize(cut);
  }
  return out;
}

long Invoke(DispatchTarget& target, int id, int flags, const LumvaraVariant* args, int argc, LumvaraVariant* result) {
  // result is emptied before any check, so every failure returns with it empty.
  EmptyVariant(result);
  const MemberInfo* member = FindInterfaceMember(id);
  if (!member) return LUMVARA_DISP_E_MEMBERNOTFOUND;
  if (member->kind == MemberKind::kMethod) return InvokeMethod(target, *member, flags, args, argc, result);
  return InvokeProperty(target, *member, flags, args, argc, result);
}

void ClearVariant(LumvaraVariant* value) {
  if (!value) return;
  // Only a VT_BSTR value owns memory. EmptyVariant then resets vt, so a second call frees nothing.
  if (value->vt == LUMVARA_VT_BSTR) std::free(const_cast<char*>(value->bstrVal));
  EmptyVariant(value);
}

EventArgs::EventArgs(int eventDispid, std::vector<DispatchValue> values) : dispid_(eventDispid) {
  const MemberInfo* event = FindEvent(eventDispid);
  // Count and every type are checked before values is moved in, so on failure values_ and
  // variants_ stay empty and valid_ stays false.
  if (!event || values.size() != event->params.size()) return;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].type != event->params[i].type) return;
  }
  values_ = std::move(values);
  variants_.resize(values_.size());
  for (size_t i = 0; i < values_.size(); ++i) {
    DispatchValue& v = values_[i];
    LumvaraVariant& out = variants_[i];
    out.vt = static_cast<int32_t>(v.type);
    // Strings are repaired in place in values_ after the move, and bstrVal points into that
    // storage. values_ is never resized afterwards, so the pointers hold as long as this object.
    if (v.type == VarType::kBstr) {
      v.str = ConvertText(v.str, event->params[i].maxBytes);
      out.lVal = 0;
      out.bstrVal = v.str.c_str();
    } else {
      out.lVal = v.lVal;
      out.bstrVal = nullptr;
    }
  }
  valid_ = true;
}

bool FireEvent(LumvaraEventSink sink, LumvaraControl control, void* context, int eventDispid,
               std::vector<DispatchValue> values) {
  EventArgs args(eventDispid, std::move(values));
  // Validity is checked before the sink, so a malformed event is logged even with no sink. args
  // lives past the sink call, so its strings stay valid until the sink returns.
  if (!args.valid()) {
    logf("control: event %d fired with arguments that do not fit its declaration\n", eventDispid);
    return false;
  }
  if (!sink) return false;
  sink(control, LUMVARA_SINK_EVENT, args.dispid(), args.data(), args.size(), context);
  return true;
}

bool FirePropertyChanged(LumvaraEventSink sink, LumvaraControl control, void* context, int propertyDispid) {
  if (!sink) return false;
  sink(control, LUMVARA_SINK_PROPERTY_CHANGED, propertyDispid, nullptr, 0, context);
  return true;
}

}  // namespace lumvara::control
