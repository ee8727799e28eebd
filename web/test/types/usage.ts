// Compiled (not run) by the tests: the declarations must accept what the
// documentation shows and refuse misspelt keys and wrong reply members.
import CardSocket, { CardSocketError, photoUrl, type IdCardReply } from "../../cardsocket.js";

export async function readCard(): Promise<string> {
    const reader = new CardSocket();
    await reader.connect();
    await reader.openReader();
    const card: IdCardReply = await reader.readIDCard();
    const apdu = await reader.cardRun({ slotNo: 1, apdu: "0084000008" });
    await reader.cardm1Auth({ addr: 4, key: "FFFFFFFFFFFF", keyType: "B" });
    await reader.card44Read({ type: "4428", offset: 0, size: 16 });
    await reader.scardRead({ outTime: 10 });
    const sci = await reader.readSci();
    reader.on("close", (d) => d.code.toFixed());
    try {
        await reader.version();
    } catch (e) {
        if (e instanceof CardSocketError && e.code === -1) return e.message;
    }
    // @ts-expect-error misspelt key
    await reader.cardm1Auth({ address: 4, key: "FF", keyType: "A" });
    // @ts-expect-error key type is "A" or "B"
    await reader.cardm1Auth({ addr: 4, key: "FF", keyType: "a" });
    // @ts-expect-error cardRun needs an apdu
    await reader.cardRun({ slotNo: 1 });
    // @ts-expect-error the social-security version key is spelled cardveVrsion
    sci.cardVersion;
    return card.name + photoUrl(card) + (apdu.data ?? "") + sci.cardveVrsion;
}

export function classic(): string {
    // The classic-script global has the same shape.
    const reader = new globalThis.CardSocket("ws://127.0.0.1:17797", { reconnect: true });
    return reader.url + globalThis.CardSocket.ACTIONS.length;
}
