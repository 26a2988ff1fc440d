// The subcommand table with the page texts of every subcommand.
#include "vault/credkeep/cli/frame.h"

namespace credkeep {

namespace {

// The set page. The name is a free label that may not equal any identity (exit 6). The form is
// inferred from -u and the identity's kind, and a slot's first key becomes its default. A repeat
// set changes only the fields given, and over-long fields or ones with control characters exit 2
// without writing.
const char* kSetDetail =
    "录入一把新密钥，或更新已有的一把。值从标准输入读：在终端上输入不回显，用管道也行，方便脚本与 CI。\n"
    "\n"
    "<名称> 是这把密钥在库里的唯一标签，由你自己起；get、rm、use 都按名称找它。名称不能与任何凭据标识相同"
    "（退出码 6）。\n"
    "\n"
    "-i 指明这把密钥服务哪个凭据标识；清单内的标识，其形态与用途取自清单。\n"
    "\n"
    "-u 给成对形态里不是秘密的那半：account-password 的账号、user-token 的用户。它不是秘密，明文存，list 里看得到。"
    "在终端上录入、且该形态需要账号时，先问账号（回显），再问值（不回显）；从管道读时一律不问，脚本请用 -u。\n"
    "\n"
    "-who 给主体：这把密钥属于谁。不是秘密，明文存。同一个人在不同标识下的账号文字往往不同"
    "（比如产品账号体系里的账号，和搜索服务内部的用户 id），主体把它们串起来；list -who 列出某人的全部密钥，"
    "便于轮换、交接与离职清理。主体从不用来寻址密钥：get、rm、use 都不看它，免得 get 一个人名有两种读法。"
    "显式给空的 -who \"\" 即清除主体。obtain 回落到根凭据换取时，优先用同一主体的那把，"
    "因为拿别人的口令去换取，直到审计才会被发现。\n"
    "\n"
    "-p 直接给秘密那半，会进 shell 历史与进程列表，人手录入请用交互。显式给空的 -p \"\" 表示这个凭据没有口令，"
    "与不给 -p 不是一回事。\n"
    "\n"
    "形态通常自动推断：看给没给 -u，以及该标识是业务令牌还是凭据（业务令牌带账号：user-token；业务令牌不带："
    "token；凭据带账号：account-password）。推断不出时命令失败，不猜。推断唯一不覆盖的情形，是在业务令牌标识下"
    "存账号密码供 obtain 换取（数据资产平台既收产品账号体系的账号密码，也收 UID 加令牌），这时须给 "
    "-form account-password。\n"
    "\n"
    "-expires 给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）。到期从不拦截读取，只在 list 与结果里"
    "标出，因为服务端可能仍然认这把密钥。\n"
    "\n"
    "一个标识可以同时存多把密钥、多种形态，每个标识与形态各有一个默认。某形态的第一把自动成为默认，之后录入的"
    "不改默认，因为录入新凭据不该改动生产正在用的那把。-inst 把密钥绑定到标识下的某个实例（比如两套部署各有"
    "一把），每个标识与实例各有默认，轮换与实例是互不相干的两条轴；不带 -inst 的即未绑定实例的那把，也就是 "
    "resolve 不带 -inst 取到的那把。-as-default 录入后立即设为默认，一步完成轮换；替换了旧默认时报告前后两个名称。\n"
    "\n"
    "不给 -i 时密钥不挂任何标识，之后用 use 挂；此时 -as-default 会被拒绝。对已有名称再次 set，没给的都保持原样，"
    "给了的才改：只给值就只换值，形态、标识、实例、账号、主体、到期与备注都不变；给另一个 -i（或 -inst、-form）"
    "就把它挪到那个槽位，原槽位若以它为默认，默认交给同槽位按名称排第一的另一把，新槽位还没有默认时它成为默认。"
    "-keep 保留库中的值和录入时间，只改其他字段（账号、标识、形态、到期、备注），名称不在库里时退出码 3。"
    "不给备注则保留原备注，给一个空备注参数（末尾的 \"\"）即清除。备注是你自己的话，用来区分同一标识下的几把"
    "密钥；标识本身的用途请看 ledger。\n"
    "\n"
    "值最长 1 MiB；名称、标识、实例、账号、主体与备注各最长 4 KiB，且不收控制字符（换行、制表符、ESC 之类），"
    "超出或含有时退出码 2，什么都不写。当前密钥文件解不开库里已有的密文时（换过或被换了 secrets.key），拒绝录入"
    "新值（退出码 5），免得一个库里混着两把密钥。";

// The get page: a key by name, or an identity's current default, read from the vault only, never
// the environment, and printed without a trailing newline.
const char* kGetDetail =
    "把一把密钥的值写到标准输出，末尾不加换行。给名称取那一把；给标识取该标识当前的默认。名称与标识从不重合，"
    "所以没有歧义。\n"
    "\n"
    "get 只读凭据库，从不读环境变量（resolve 才会回落到环境变量）。程序请通过客户端库取凭据，不要用命令替换"
    "去调 get：那样一次失败会变成空字符串，空凭据被悄悄发出去。";

// The resolve page: the vault default first, then the ledger's environment variable, else exit 4.
// Instance slots never fall back to the environment, and an undecryptable stored key exits 5
// rather than falling back.
const char* kResolveDetail =
    "按取值顺序输出一个标识的凭据值：先取凭据库里该标识的默认，没有时取清单为它登记的环境变量，两者皆无则报"
    "未配置（退出码 4）。\n"
    "\n"
    "resolve 只收标识，不收名称；某个标识给出哪把密钥，由 use 决定。-inst 取绑定到该实例的默认，不给即未绑定"
    "实例的那把。实例槽位从不回落到环境变量：清单里一个标识只有一个变量，两个实例读同一个变量会把实例用错的"
    "问题掩盖好几天（需要实例的应用把实例名当配置传进来）。\n"
    "\n"
    "-json 另外给出来源：vault 表示凭据库，env 表示环境变量。库里存的密钥解不开时退出码 5，不回落，否则会悄悄"
    "用上旧值。脚本侧的客户端库就是调这个子命令，取值顺序只有一份实现。";

// The obtain page: use an unexpired token, else exchange an account and password, else report not
// configured. It also covers the two-level token cache and when an expired token is returned.
const char* kObtainDetail =
    "取一个可用的业务令牌，分三步：已配置的各形态里有未过期的业务令牌就直接用；否则拿账号密码换一个新令牌；"
    "再不行就报未配置。只有换取这一步要走网络；账号密码只发往 https:// 地址，明文 http 只许指向本机回环地址，"
    "别的地址一个字节都不发就拒绝。\n"
    "\n"
    "与 resolve 的区别：resolve 原样给出库里存的值，obtain 保证给的是可用的令牌。\n"
    "\n"
    "换回的令牌有两级缓存：进程内存，和数据目录下的 token-cache.json（与凭据库同样加密）；因为每次运行都是新进程，"
    "文件这一级必不可少。剩余不足一分钟的令牌按过期算，会重新换取。只有换取不成功时，才会返回已过期的令牌，并"
    "标明已过期。\n"
    "\n"
    "本工程里的换取是模拟实现，换出的令牌带前缀 mock-token:；真实换取在 Pallamor，经 vault 的 SetExchanger 接入，"
    "这个子命令不用改。";

// The use page: makes a named key its identity's default; -i is needed only to attach an
// unattached key or move it to another identity.
const char* kUseDetail =
    "让指定密钥成为它所属标识当前使用的那把；resolve 与两个客户端库随即返回它，调用方什么都不用改。\n"
    "\n"
    "名称在库里唯一，所以不用给标识：库里记着每把密钥属于哪个标识。只有两种情形需要 -i：密钥还没挂任何标识"
    "（挂上并立即设为默认），或者要把密钥挪到另一个标识下。挪走后，旧标识若正用着这把，会改用它的另一把。\n"
    "\n"
    "密钥的形态与清单为该标识登记的形态不同时，会打印一条提示，改动照样生效。";

// The list page: keys grouped by identity, '*' marking each slot's default and '?' marking
// identities the ledger lacks. Values and ciphertext are never shown, not even with -json.
const char* kListDetail =
    "列出本机已录入的密钥，按标识分组；\"*\" 标出每个槽位（标识与形态）当前的默认；未挂标识的排在最后。标识后"
    "的 \"?\" 表示本工程的清单里没有它，这只是提示：同一台机器上的其他工程也把密钥存在同一个库里。\n"
    "\n"
    "显示名称、形态、账号、录入时间与到期，\"#\" 之后是你的备注；标识的用途请看 ledger。只有某把密钥记了主体时"
    "才显示主体一列；-who 只列某个主体的密钥。任何时候都不显示值与密文，-json 也不例外。每把密钥都显示自己的"
    "录入时间，便于找出很久没有轮换的。";

// The export page: a passphrase-encrypted transfer package. The passphrase is read twice from the
// terminal and must be at least 12 characters. -out is required, and an existing file is not
// overwritten without -force.
const char* kExportDetail =
    "以当前用户身份打开每一把密钥，把整套用迁移口令加密成一个可移植的 JSON 迁移包。迁移包用 AES-256-GCM 与 "
    "PBKDF2-HMAC-SHA256，盐与 nonce 都是随机的，包里没有明文秘密，也不依赖源用户的密钥文件。当前用户打不开"
    "任何一把时，整个导出失败，不留下残缺的包。\n"
    "\n"
    "迁移口令从终端不回显地读入，须输入两次；从不从命令行取（那会进 shell 历史与进程列表）。-out 必须给，"
    "已存在的文件除非给 -force 否则拒绝覆盖；迁移包不得写进数据目录。迁移口令至少 12 个字符（按字符计，汉字"
    "也算一个）。\n"
    "\n"
    "迁移包仍然敏感：只放在系统临时目录里，经受控的本地路径交给目标用户，导入成功后删除；不要提交进代码库，"
    "不要经聊天或邮件发送。";

// The import page: checks the package and re-encrypts each key for the current user. Existing
// names are refused unless -replace is given, a backup is made before writing, and an
// undecryptable vault exits 5.
const char* kImportDetail =
    "读入 export 生成的迁移包，校验口令、版本、完整性与默认槽位，再用当前用户的密钥把每一把重新加密。\n"
    "\n"
    "默认拒绝名称已存在的密钥，免得误覆盖。把同一个库迁给另一个用户时，目标库通常已经有这些条目，只是目标的"
    "密钥文件打不开它们的密文，这时需要 -replace。\n"
    "\n"
    "写入之前，先在凭据库旁边做一份导入前备份；导入失败时凭据库保持不变。迁移口令从终端不回显地读入，从不从"
    "命令行取。\n"
    "\n"
    "口令不对、包已损坏、名称或默认槽位与库冲突，退出码都是 1；当前密钥文件解不开库里已有的密文时拒绝导入"
    "（退出码 5），免得一个库里混着两把密钥。";

// The auth page: the operator passphrase is off by default. When it is on, the interactive
// subcommands ask for it, while resolve and obtain never do.
const char* kAuthDetail =
    "管理当前用户在本机的操作员二次验证，默认关闭。status 只报告状态，什么都不问；enable 从终端不回显地读入"
    "新口令，并要求再输一次；disable 先要现有口令。\n"
    "\n"
    "开启后，get、set、use、rm、export、import 运行前都会先问口令；resolve 与 obtain 是客户端库与无人值守服务的"
    "入口，从不询问，免得服务启动后卡在等终端输入。\n"
    "\n"
    "口令从不从命令行取。本机只保存带随机盐的 PBKDF2-HMAC-SHA256 校验值，从不保存口令本身。操作员口令与迁移口令"
    "各自独立，export 始终要它自己的迁移口令。";

// The rm page: names only. An identity is refused with exit 2 and its names are listed, and a
// removed default passes to another key of the same identity.
const char* kRemoveDetail =
    "删除一把密钥，只收名称。给标识会被拒绝（退出码 2），并列出它下面的全部名称：按标识删会一下子删掉它的全部"
    "备用密钥。\n"
    "\n"
    "被删的密钥若是其标识的默认，该标识改用它的另一把；一把不剩时，默认记录随之清除。";

// The ledger page: the table's columns, -full for whole purposes, -scope to filter, and the
// remaining fields only in -json output.
const char* kLedgerDetail =
    "列出本工程支持的凭据标识。表格给出每个标识的大类、颁发或适用的系统、形态、环境（模拟、测试、生产）与用途；"
    "清单为它记下的其余内容——回落的环境变量与账号变量、是否必需、范围与使用方——在 -json 输出里。清单编译在程序"
    "里，与程序版本一致。\n"
    "\n"
    "用途默认截断到一行，-full 给全文。-scope internal 只看本工程用的；external 是同机其他工程用的、登记在这里"
    "以便随机器一起迁移的。标识的使用方只在 -json 输出里出现。";

// The issuers page: derives the route from identity to issuer to exchange address without sending
// any request or touching the vault.
const char* kIssuersDetail =
    "推出 标识 → 颁发方 → 换取地址 这条路由；不发任何请求，也不碰凭据库，只回答本机知不知道去哪里换令牌。\n"
    "\n"
    "清单（编译在程序里）说明每种令牌由谁颁发，地址表（~/.vexo/issuers.json，不进代码库）说明颁发方在哪里：前者"
    "是全组织共享的产品事实，后者是单台机器的部署事实。VEXO_EXCHANGE_URL 盖过整张表，这时本子命令会明说。";

// The help page: no argument gives the brief help, a subcommand name gives that subcommand's page,
// and -full gives the whole reference.
const char* kHelpDetail =
    "不带参数时输出简要帮助。help 后跟子命令，输出该子命令的详细说明与参数表，与在子命令后加 -h 相同。-full "
    "输出完整参考：简要帮助、每个子命令的说明、概念、退出码、本机加密方式与支持的凭据清单，使用手册即由它生成。";

// The version page, which also covers the -version and --version spellings.
const char* kVersionDetail =
    "输出本工具的版本号和一个换行，退出码 0；也可以写成 -version 或 --version。它先于其他一切执行：不装换取实现，"
    "地址表坏了也不报。";

// An empty flag set named version plus a runner that ignores positionals and writes Version and a
// newline through writeOut.
Built buildVersion() {
  return {std::make_unique<FlagSet>("version"), [](const std::vector<std::string>&) {
            writeOut(std::string(Version) + "\n");
          }};
}

// Rows in help-page order, each in Command's field order: name, argument synopsis, summary, detail
// page, examples, the exit codes listed for it, and its builder. Version is kept out of this
// table.
std::vector<Command> makeTable() {
  return {
      {"set",
       "[-i 标识] [-u 账号] [-p 值] [-who 主体] [-form 形态] [-expires 到期] [-inst 实例] [-as-default] [-keep] <名称> "
       "[备注...]",
       "录入或更新密钥",
       kSetDetail,
       {"credkeep set -i search-api-key K1           # 清单内标识，类型取自清单",
        "credkeep set -i search-api-key K2           # 录入备用，不改默认",
        "credkeep set -i search-api-key -as-default K3   # 录入并立即启用",
        "credkeep set -i my-own-slot X1              # 清单外标识也能用",
        "credkeep set TMP1                           # 暂不挂标识，之后 use 挂",
        "credkeep set -i wrendb-mcp-key -inst cloud2 A1 # 绑定到 cloud2 实例",
        "credkeep set K1                             # 只更新值",
        "credkeep set -keep -u <账号> K1              # 只补账号，值不动",
        "printf '%s' \"$VEXO_ASSET_API_KEY\" | credkeep set -i wrendb-mcp-key T1   # 从环境变量经管道录入"},
       {0, 1, 2, 3, 5, 6},
       buildSet},
      {"get",
       "<名称|标识>",
       "输出密钥值，按名称或标识",
       kGetDetail,
       {"credkeep get K1                  # 名为 K1 的密钥", "credkeep get search-api-key      # 该标识当前的默认密钥"},
       {0, 3, 4, 5},
       buildGet},
      {"resolve",
       "[-json] [-all] [-inst 实例] <标识>",
       "按取值顺序输出凭据值",
       kResolveDetail,
       {"credkeep resolve search-api-key", "credkeep resolve -json search-api-key",
        "credkeep resolve -inst cloud2 wrendb-mcp-key"},
       {0, 3, 4, 5},
       buildResolve},
      {"obtain",
       "[-json] [-inst 实例] <标识>",
       "取一个可用的业务令牌，必要时用账号密码换取",
       kObtainDetail,
       {"credkeep obtain search-api-key", "credkeep obtain -json search-api-key"},
       {0, 1, 3, 4, 5},
       buildObtain},
      {"use",
       "[-i 标识] <名称>",
       "将指定密钥设为其标识的默认",
       kUseDetail,
       {"credkeep use K2                     # search-api-key 改用 K2", "credkeep use K1                     # 改回 K1",
        "credkeep use -i datahost-account PG1     # 给未挂标识的 PG1 挂上并设为默认"},
       {0, 3, 6},
       buildUse},
      {"list", "[-json] [-who 主体]", "列出已录入的密钥", kListDetail, {"credkeep list", "credkeep list -json"}, {0, 1},
       buildList},
      {"export",
       "-out <迁移包路径> [-force]",
       "导出口令加密的可移植迁移包",
       kExportDetail,
       {"credkeep export -out <临时目录>/vexo-secrets-transfer.json"},
       {0, 1, 2, 5},
       buildExport},
      {"import",
       "-in <迁移包路径> [-replace]",
       "导入迁移包并按当前用户重新加密",
       kImportDetail,
       {"credkeep import -in <临时目录>/vexo-secrets-transfer.json -replace"},
       {0, 1, 2, 5},
       buildImport},
      {"auth",
       "<enable|status|disable>",
       "管理可选的操作员二次验证",
       kAuthDetail,
       {"credkeep auth status", "credkeep auth enable", "credkeep auth disable"},
       {0, 1, 2},
       buildAuth},
      {"rm", "<名称>", "删除指定密钥", kRemoveDetail, {"credkeep rm K2"}, {0, 2, 3}, buildRemove},
      {"ledger",
       "[-json] [-full] [-scope 范围]",
       "列出支持的凭据标识",
       kLedgerDetail,
       {"credkeep ledger", "credkeep ledger -full", "credkeep ledger -scope internal", "credkeep ledger -json"},
       {0, 2},
       buildLedger},
      {"issuers", "[-json]", "看业务令牌到颁发方地址的路由", kIssuersDetail, {"credkeep issuers", "credkeep issuers -json"},
       {0, 2}, buildIssuers},
      {"help", "[-full] [子命令]", "输出帮助", kHelpDetail, {"credkeep help", "credkeep help set", "credkeep help -full"},
       {0}, buildHelp},
  };
}

}  // namespace

// Built once on the first call as a function-local static, then returned by reference, so the rows
// and their strings live for the whole run.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = makeTable();
  return table;
}

// Kept apart from the table so no listing shows it, yet shaped like a row so help version can
// print its page.
const Command& versionCommand() {
  static const Command version{"version", "", "输出版本号", kVersionDetail, {"credkeep version"}, {0}, buildVersion};
  return version;
}

}  // namespace credkeep
