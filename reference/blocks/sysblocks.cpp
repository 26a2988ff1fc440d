// Reading SysBlocks.xml: the declared character set, then the VEXOStudio/Types/Item tree.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

#include "common/format.h"
#include "common/utf8.h"
#include "reference/blocks/blocks.h"

namespace blocks {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// declaredEncoding returns the encoding pseudo-attribute of the XML declaration, or empty when
// the document has no declaration or the declaration names none.
std::string declaredEncoding(std::string_view doc) {
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  if (!doc.starts_with("<?xml")) return {};
  if (doc.size() > 5 && !std::isspace(static_cast<unsigned char>(doc[5]))) return {};  // a PI such as <?xml-stylesheet
  const size_t end = doc.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = doc.substr(5, end - 5);
  size_t at = 0;
  while ((at = decl.find("encoding", at)) != std::string_view::npos) {
    // Only the pseudo-attribute counts, not "encoding" inside another value.
    if (at > 0 && !std::isspace(static_cast<unsigned char>(decl[at - 1]))) {
      at += 8;
      continue;
    }
    size_t i = at + 8;
    while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || decl[i] != '=') return {};
    ++i;
    while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
    const char quote = decl[i];
    const size_t close = decl.find(quote, i + 1);
    if (close == std::string_view::npos) return {};
    return std::string(decl.substr(i + 1, close - i - 1));
  }
  return {};
}

// Nesting is bounded so that a hostile file cannot exhaust the stack of the recursive walks.
constexpr int kMaxItemDepth = 512;

common::Result<void> readItems(const pugi::xml_node& parent, std::vector<sysBlockItem>& out, int depth,
                               common::ContextPacer& pacer, reference::RowBudget* budget) {
  if (depth > kMaxItemDepth) return common::Fail(common::Sprintf("Item elements nested deeper than %d", kMaxItemDepth));
  for (const pugi::xml_node& node : parent.children("Item")) {
    TR_TRY(pacer.Step());
    if (budget != nullptr) TR_TRY(budget->Items(""));
    sysBlockItem item;
    item.type = node.attribute("type").value();
    item.name = node.attribute("name").value();
    item.shortname = node.attribute("shortname").value();
    item.othername = node.attribute("othername").value();
    item.id = node.attribute("id").value();
    item.link_id = node.attribute("link_id").value();
    item.useless_filter_flag = node.attribute("useless_filter_flag").value();
    TR_TRY(readItems(node, item.items, depth + 1, pacer, budget));
    out.push_back(std::move(item));
  }
  return {};
}

}  // namespace

common::Result<sysBlocksDocument> parseSysBlocks(std::string_view bytes, const common::Context* ctx,
                                                 reference::RowBudget* budget) {
  if (budget != nullptr) {
    // Every element of the document takes a "<" and every attribute a "=", in either encoding:
    // counted before the parse, they bound the tree the parse would build, which no deadline
    // can interrupt.
    const auto markup = std::count(bytes.begin(), bytes.end(), '<') + std::count(bytes.begin(), bytes.end(), '=');
    TR_TRY(budget->Markup("", static_cast<int64_t>(markup)));
  }
  if (ctx != nullptr) {
    if (auto ended = ctx->Err()) return common::Fail(*ended);
  }
  std::string text;
  const std::string label = declaredEncoding(bytes);
  if (!label.empty() && upper(label) != "UTF-8") {
    const std::string name = upper(label);
    if (name != "GBK" && name != "GB2312" && name != "GB18030") {
      return common::Fail(common::Errorf("unsupported charset %q", label));
    }
    text = TR_TRY(decodeGB18030(bytes));
  } else {
    if (!common::ValidUTF8(bytes)) return common::Fail("invalid UTF-8");
    text.assign(bytes);
  }

  // Without parse_doctype the DOCTYPE is skipped unread: no DTD, no entity declarations, no
  // external entity is ever fetched; only the predefined and numeric references expand.
  pugi::xml_document doc;
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return common::Fail(common::Sprintf("%s at offset %d", parsed.description(), static_cast<int64_t>(parsed.offset)));
  }
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "VEXOStudio") {
    return common::Fail(common::Sprintf("expected element type <VEXOStudio> but have <%s>", root.name()));
  }
  sysBlocksDocument out;
  common::ContextPacer pacer(ctx);
  for (const pugi::xml_node& types : root.children("Types")) TR_TRY(readItems(types, out.items, 1, pacer, budget));
  return out;
}

}  // namespace blocks
