// Test fixture of a block generation: latest_blocks.db3 and SysBlocks.xml written by the test,
// with a sample content that reaches every kind of block and every member rule.
#pragma once

#include <iconv.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reference/testing/fixture.h"

namespace blockstest {

using reftest::Value;
using Rows = std::vector<std::vector<Value>>;

// ToGB18030 encodes UTF-8 text as GB18030 bytes; aborts on text it cannot encode.
inline std::string ToGB18030(std::string_view utf8) {
  // iconv converts from UTF-8 to GB18030; a failed open returns (iconv_t)-1, which this test
  // helper treats as fatal.
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  // The buffer allows twice the input plus slack; iconv reports in dstLeft how much of it stayed
  // unused.
  std::string out(utf8.size() * 2 + 8, '\0');
  // iconv takes a non-const char** for its input, but it only reads through it.
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  // One call converts the whole input, so any error aborts: an unencodable character, a bad
  // sequence or a full buffer.
  if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) std::abort();
  iconv_close(cd);
  // Trim the buffer to the bytes written, which is its size minus what iconv left in dstLeft.
  out.resize(out.size() - dstLeft);
  return out;
}

// Holds one generation's inputs as rows and text, which Write turns into latest_blocks.db3 and
// SysBlocks.xml. The flags and dropTables let a test leave out a file or a table, to provoke a
// single load failure.
struct Files {
  bool writeDB = true;
  bool writeXML = true;
  // block_dict(vexo_typ_i8, blk_id_str, cn_name, display_order, hq_symbol, more_hq_symbols, date)
  Rows dict;
  // block_const_wide(vexo_typ_i8, blk_id_str, symbols, weights)
  Rows constituents;
  // sec_1to1_block(symbol, ind_sw, ind_tdx, ind_cnsec, region_cn, ind_zx)
  Rows oneToOne;
  // Tables left out of the database.
  std::vector<std::string> dropTables;
  // Full text of SysBlocks.xml, written byte for byte, so it may hold GB18030 bytes rather than
  // UTF-8.
  std::string xml;
};

// The encoding argument is only the label in the prolog; a caller that declares a GB charset must
// also transcode the result, as ToGB18030(SampleXML("gbk")) does. Items that would fail to load if
// read show which branches are skipped: the id under Other, "not hex" under BLKTYPE_OTHER, and
// "zz" nested in a combination. Padded attributes, an upper-case 0X prefix, an id without prefix
// and a second Types element check trimming, hex parsing and document order.
inline std::string SampleXML(std::string_view encoding = "UTF-8") {
  std::string doc = "<?xml version=\"1.0\" encoding=\"";
  doc += encoding;
  doc += R"("?>
<!-- combination blocks -->
<VEXOStudio version="1">
  <Other><Item type="BLKTYPE_COMBINE" name="outside Types" id="0x40"/></Other>
  <Types>
    <Item type="BLKTYPE_FN_BLKS" name="组合板块">
      <Item type="BLKTYPE_COMBINE" name=" 自选组合 " shortname=" 自选 " othername="组合甲, ,组合乙" id=" 0x1F " link_id=" 165|C1 " useless_filter_flag=" 7 "/>
      <Item type="BLKTYPE_FN_FOLDER" name="文件夹">
        <Item type="BLKTYPE_COMBINE" name="规则组合" id="5" othername=" "/>
      </Item>
      <Item type="BLKTYPE_COMBINE" name="空组合" id="0X20" link_id="35|880011">
        <Item type="BLKTYPE_COMBINE" name="nested in a combination" id="zz"/>
      </Item>
    </Item>
    <Item type="BLKTYPE_OTHER" name="skipped">
      <Item type="BLKTYPE_FN_FOLDER" name="skipped folder">
        <Item type="BLKTYPE_COMBINE" name="never read" id="not hex"/>
      </Item>
    </Item>
  </Types>
  <Types>
    <Item type="BLKTYPE_COMBINE" name="顶层组合" id="0x21" link_id="32|990001" othername=""/>
  </Types>
</VEXOStudio>
)";
  return doc;
}

// Sample: four industry standards with their levels, regions, concepts (one named in GB18030),
// a style, two index types, a security-type set and four combination blocks.
inline Files Sample() {
  Files f;
  // Rows follow block_dict's column order. Each standard's industry rows come parent first,
  // because the loader links a level-2 row to the last level-1 row of its group and a level-3 row
  // to the last level-2 row. Null cells leave optional columns absent. The padded hq_symbol and
  // the comma list with an empty tail check trimming, and the 880003 name is stored as GB18030
  // bytes.
  f.dict = {
      {int64_t{1}, std::string("T01"), std::string("能源"), int64_t{3}, std::string(" 880301 "), std::string(" 880302, 880303,"), int64_t{20200101}},
      {int64_t{2}, std::string("T0101"), std::string("煤炭"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{3}, std::string("T010101"), std::string("煤炭开采"), nullptr, nullptr, std::string("  "), nullptr},
      {int64_t{3}, std::string("T010102"), std::string("焦炭加工"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{2}, std::string("T0102"), std::string("石油"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{3}, std::string("T010201"), std::string("石油开采"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{1}, std::string("T02"), std::string("空行业"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{4}, std::string("A"), std::string("农业"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{5}, std::string("A01"), std::string("种植"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{6}, std::string("801010"), std::string("农林牧渔"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{7}, std::string("801011"), std::string("种植业"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{8}, std::string("801012"), std::string("种子"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{9}, std::string("CI005001"), std::string("石油石化"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{12}, std::string("110000"), std::string("北京"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{12}, std::string("310000"), std::string("上海"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{32}, std::string("880001"), std::string("人工智能"), int64_t{1}, nullptr, nullptr, nullptr},
      {int64_t{32}, std::string("880003"), ToGB18030("银行概念"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{33}, std::string("880501"), std::string("高股息"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{34}, std::string("000300"), std::string("沪深300"), nullptr, std::string("sh000300"), nullptr, nullptr},
      {int64_t{35}, std::string("880011"), std::string("指数集"), nullptr, nullptr, nullptr, nullptr},
      {int64_t{36}, std::string("SEC01"), std::string("A股"), nullptr, nullptr, nullptr, nullptr},
  };
  // Constituent rows are keyed by type and key. 880001 repeats a symbol and ends in a comma, blank
  // and null weights load, and 880011 lists nobody. 165|C1 is reached only through a combination's
  // link_id, and 32|990001 matches no block_dict row.
  f.constituents = {
      {int64_t{32}, std::string("880001"), std::string("sh600001, sz000001 ,sh600001,"), std::string("0.5,0.3,0.2")},
      {int64_t{2}, std::string("T0102"), std::string("sh600004,sh600003"), std::string(" ")},
      {int64_t{3}, std::string("T010201"), std::string("sh600009"), nullptr},
      {int64_t{32}, std::string("880003"), std::string("sz000002"), nullptr},
      {int64_t{33}, std::string("880501"), std::string("sh600001"), std::string("1.5e0x")},
      {int64_t{34}, std::string("000300"), std::string("sz000001,sh600001"), std::string("0.6,0.4")},
      {int64_t{35}, std::string("880011"), std::string(""), nullptr},
      {int64_t{6}, std::string("801010"), std::string("sh600010,sh600010"), nullptr},
      {int64_t{165}, std::string("C1"), std::string("sz300001,sh688001"), nullptr},
      {int64_t{32}, std::string("990001"), std::string("sh601000"), nullptr},
  };
  // Each cell names the key of the block the security belongs to in one standard. The padded "
  // T010102 " is trimmed, while the empty string and the unknown key T9999 still let the load
  // succeed.
  f.oneToOne = {
      {std::string("sh600001"), std::string("801012"), std::string("T010101"), std::string("A01"), std::string("110000"), std::string("CI005001")},
      {std::string("sh600002"), nullptr, std::string(" T010102 "), std::string(""), nullptr, nullptr},
      {std::string("sh600005"), nullptr, std::string("T9999"), nullptr, nullptr, nullptr},
      {std::string("sz000001"), nullptr, std::string("T010101"), nullptr, nullptr, nullptr},
  };
  f.xml = SampleXML();
  return f;
}

// Write puts the files into the generation directory.
inline void Write(const reftest::Generation& g, const Files& f) {
  // With writeDB false no database file exists, so the load fails at its first read.
  if (f.writeDB) {
    reftest::Db db = g.Database("latest_blocks.db3");
    // A table listed in dropTables is not created, which lets a test put a view of the same name
    // in its place.
    auto has = [&](std::string_view table) {
      for (const std::string& t : f.dropTables) {
        if (t == table) return false;
      }
      return true;
    };
    if (has("block_dict")) {
      db.Exec("CREATE TABLE block_dict (vexo_typ_i8 INTEGER, blk_id_str TEXT, cn_name BLOB, display_order INTEGER, "
              "hq_symbol TEXT, more_hq_symbols TEXT, date INTEGER)");
      db.Insert("INSERT INTO block_dict VALUES (?, ?, ?, ?, ?, ?, ?)", f.dict);
    }
    if (has("block_const_wide")) {
      db.Exec("CREATE TABLE block_const_wide (vexo_typ_i8 INTEGER, blk_id_str TEXT, symbols TEXT, weights TEXT)");
      db.Insert("INSERT INTO block_const_wide VALUES (?, ?, ?, ?)", f.constituents);
    }
    if (has("sec_1to1_block")) {
      db.Exec("CREATE TABLE sec_1to1_block (symbol TEXT, ind_sw TEXT, ind_tdx TEXT, ind_cnsec TEXT, region_cn TEXT, "
              "ind_zx TEXT)");
      db.Insert("INSERT INTO sec_1to1_block VALUES (?, ?, ?, ?, ?, ?)", f.oneToOne);
    }
  }
  // Without writeXML the load fails when it opens SysBlocks.xml.
  if (f.writeXML) g.WriteFile("SysBlocks.xml", f.xml);
}

}  // namespace blockstest
