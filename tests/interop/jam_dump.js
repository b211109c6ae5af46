// Reads JAM message bases with the fidonet-jam reader and prints, as one JSON
// object keyed by base path, what that reader sees in each message: its index
// record, the header fields, the decoded names, subject, addresses and
// kludges, and the decoded text. Run as
//   node jam_dump.js MODULE_DIR BASE...
// where MODULE_DIR is the folder that holds node_modules/fidonet-jam.
'use strict';
const path = require('path');

const moduleDir = process.argv[2];
const bases = process.argv.slice(3);
const JAM = require(path.resolve(moduleDir, 'node_modules', 'fidonet-jam'));

// latin1 maps every byte to one code point, so 8-bit text without a CHRS
// kludge comes back byte for byte; a message that names its charset is
// decoded in that charset by the reader itself.
const decodeOptions = { defaultEncoding: 'latin1', useDefaultIfUnknown: true };

function latin1(buf) { return Buffer.from(buf).toString('latin1'); }

function readBase(basePath) {
  return new Promise((resolve, reject) => {
    const base = JAM(basePath);
    base.readFixedHeaderInfoStruct(err => {
      if (err) return reject(err);
      base.readAllHeaders((err2, headers) => {
        if (err2) return reject(err2);
        const messages = [];
        let i = 0;
        const next = () => {
          if (i >= headers.length) {
            return base.readJLR(err4 => {
              if (err4) return reject(err4);
              resolve({
                basemsgnum: base.fixedHeader.basemsgnum,
                activemsgs: base.fixedHeader.activemsgs,
                lastreads: base.lastreads,
                messages: messages,
              });
            });
          }
          const header = headers[i];
          const index = base.indexStructure[i];
          i++;
          base.decodeMessage(header, decodeOptions, (err3, text) => {
            if (err3) return reject(err3);
            const decoded = base.decodeHeader(header, decodeOptions);
            const receiver = header.Subfields.find(s => s.type === 'RECEIVERNAME');
            messages.push({
              indexToCRC: index.ToCRC,
              indexNum0: index.MessageNum0,
              messageNumber: header.MessageNumber,
              attribute: header.Attribute,
              msgidCRC: header.MSGIDcrc,
              dateWritten: header.DateWritten,
              from: decoded.from,
              to: decoded.to,
              subj: decoded.subj,
              origAddr: decoded.origAddr,
              toAddr: decoded.toAddr,
              msgid: decoded.msgid,
              replyid: decoded.replyid,
              pid: decoded.pid,
              kludges: decoded.kludges,
              encoding: base.encodingFromHeader(header),
              // The reader's own name CRC of the stored to-name bytes.
              receiverCRC: receiver === undefined ? null
                : base.crc32(latin1(receiver.Buffer), { encoding: 'latin1' }),
              msgidTextCRC: decoded.msgid === undefined ? null
                : base.crc32(decoded.msgid, { encoding: 'latin1' }),
              subfields: header.Subfields.map(s => ({ type: s.type, data: latin1(s.Buffer) })),
              text: text,
            });
            setImmediate(next);
          });
        };
        next();
      });
    });
  });
}

(async () => {
  const result = {};
  for (const basePath of bases) {
    try {
      result[basePath] = await readBase(basePath);
    } catch (err) {
      result[basePath] = { error: String(err && err.message || err) };
    }
  }
  process.stdout.write(JSON.stringify(result));
})();
