// Compiled (not run) by the tests: the declarations must accept what the
// documentation shows and refuse misspelt keys and wrong reply members.
import CardSocket, { CardSocketError, photoUrl, type IdCardReply, type ProbeResult } from "../../cardsocket.js";

export async function readCard(): Promise<string> {
    const reader = new CardSocket("ws://127.0.0.1:17797", { autoReopen: true });
    await reader.connect();
    const opened = await reader.openReader();
    if (opened.alreadyOpen) reader.info?.reader.toUpperCase();
    const card: IdCardReply = await reader.readIDCard({ withAddress: true, withFaces: 1 });
    const apdu = await reader.cardRun({ slotNo: 1, apdu: "0084000008" });
    await reader.cardm1Auth({ addr: 4, key: "FFFFFFFFFFFF", keyType: "B" });
    await reader.card44Read({ type: "4428", offset: 0, size: 16 });
    const controller = new AbortController();
    await reader.scardRead({ outTime: 10 }, { signal: controller.signal });
    const sci = await reader.readSci();
    reader.on("close", (d) => d.code.toFixed());
    reader.on("cardInserted", (d) => d.field === "contact" && d.kind === "idcard");
    const info = await reader.serviceInfo();
    const cancelled: number = await reader.cancel();
    try {
        await reader.version();
    } catch (e) {
        if (e instanceof CardSocketError && e.name === "READER_NOT_OPEN") return e.message + e.serviceMessage;
        // @ts-expect-error the names are a closed set: the client's and the service's are one
        if (e instanceof CardSocketError && e.name === "BAD_PARAMS") return "";
    }
    if (reader.state === "refused") return "ask the administrator";
    reader.on("readerBusy", (d) => d.ownPage || d.action.length);
    reader.on("cardRemoved", (d) => (d.seq ?? 0) + 1);
    // @ts-expect-error misspelt key
    await reader.cardm1Auth({ address: 4, key: "FF", keyType: "A" });
    // @ts-expect-error key type is "A" or "B"
    await reader.cardm1Auth({ addr: 4, key: "FF", keyType: "a" });
    // @ts-expect-error cardRun needs an apdu
    await reader.cardRun({ slotNo: 1 });
    // @ts-expect-error version takes no parameters
    await reader.version({ slotNo: 1 });
    // @ts-expect-error the extra is withAddress
    await reader.readIDCard({ withAdress: true });
    // @ts-expect-error scardRead's wait is outTime
    await reader.scardRead({ timeout: 10 });
    // @ts-expect-error the social-security version key is spelled cardveVrsion
    sci.cardVersion;
    // @ts-expect-error a card event has no UID
    reader.on("cardInserted", (d) => d.uid);
    return card.name + (card.address ?? "") + photoUrl(card) + (apdu.data ?? "") + sci.cardveVrsion + info.version + cancelled;
}

export async function probe(): Promise<string> {
    const found: ProbeResult = await CardSocket.probe();
    if (found.state === "running") return found.version ?? "older";
    return found.state;
}

export function classic(): string {
    // The classic-script global has the same shape.
    const reader = new globalThis.CardSocket("ws://127.0.0.1:17797", { reconnect: true });
    return reader.url + globalThis.CardSocket.ACTIONS.length + globalThis.CardSocket.RESULTS.length;
}
